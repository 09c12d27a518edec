"""xfcopy with real agents: outcomes, options, output, exit status."""

import os
import signal
import socket
import time

import pytest

import history
from command import (ACCESS, BUSY, CANCELLED, COPY_FAILED, DONE, GONE,
                     NO_ANSWER, REFUSED, TIMED_OUT, USAGE, Xfcopy, result_of)
from lab import SANITIZED
from saves import completions, keep_startup, startup
from snmp import (CREATE_AND_WAIT, IN_PROGRESS, SUCCESSFUL, name, row,
                  v3_user)
from tools import free_port, wait_for
from transfer_servers import PASSWORD, USER, Servers, needs_servers

RUNNING_TEXT = b"hostname one\nvlan 7\n"
ALICE = v3_user("alice", "alice-password")


@pytest.fixture
def command(agent, tmp_path):
    agent.running_config(RUNNING_TEXT)
    return Xfcopy(tmp_path, agent)


@pytest.fixture
def alone(tmp_path):
    """Without an agent."""
    return Xfcopy(tmp_path, None, peer="udp:127.0.0.1:9")


@pytest.fixture
def saving(with_manager, tmp_path):
    def make(*arguments, **settings):
        return Xfcopy(tmp_path, with_manager(*arguments, **settings))
    return make


def ends(result, status, words=""):
    """The outcome, and that nothing of it is left."""
    assert result.status == status, result
    assert words in result.out + result.err, result
    return result


def nothing_left(command):
    assert command.agent.station.rows() == []


ROW_KEYS = ["event", "agent", "index", "state", "source", "destination", "vrf",
            "notify", "elapsed", "cause", "reason", "advice"]
HISTORY_KEYS = ["event", "agent", "number", "index", "state", "source",
                "destination", "vrf", "port", "asker", "asked", "started",
                "ended", "cause", "reason", "advice", "octets", "sha256",
                "refused", "refused_line", "refused_reason"]


def test_history(make_agent, make_double, tmp_path):
    agent = make_agent(ftp_port=free_port())
    agent.running_config(RUNNING_TEXT)
    make_double(agent)
    command = Xfcopy(tmp_path, agent)
    command.more["XFCOPY_PASSWORD"] = PASSWORD
    url = "ftp://backup@127.0.0.3/sw1.cfg"  # nobody listens
    assert command.run("history", "@").out == "there were no copies\n"
    ends(command.run("@", "running", "tftp://127.0.0.3/sw1.cfg", "--index", 5),
         DONE)
    failed = ends(command.run("@", "running", url, "--index", 6), COPY_FAILED)
    title, first, second = ends(command.run("history", "@"),
                                DONE).out.splitlines()
    assert title.split() == ["COPY", "ROW", "ASKED", "STATE", "FROM", "TO",
                             "REASON"]
    assert first.split()[:2] == ["1", "5"] and "successful" in first
    assert second.split()[:2] == ["2", "6"] and url in second
    details = ends(command.run("history", "@", 2, who=ALICE), DONE).out
    for line in ("failed", "running", url, str(agent.settings["ftp_port"])):
        assert line in details
    one, two, end = ends(command.run("history", "@", "--json"), DONE).events
    assert list(one) == list(two) == HISTORY_KEYS
    assert (one["number"], one["index"], one["state"], one["cause"]) == \
        (1, 5, "successful", None)
    assert one["asked"] <= one["started"] <= one["ended"]
    assert (two["source"], two["destination"]) == ("running", url)
    assert two["state"] == "failed" and two["cause"]
    # What the copy said is the reason that the history has.
    reason = two["reason"].rstrip(".")
    assert len(reason) > 10 and reason[1:] in failed.err
    assert two["reason"] in second and two["reason"] in details
    assert end["outcome"] == "done"
    assert command.run("history", "@", 2, "--json").events[0] == two
    ends(command.run("history", "@", 3), GONE, "no copy 3")
    ends(command.run("@", "running", url, "--index", 7, "--keep"), COPY_FAILED)
    kept = ends(command.run("show", "@", 7), DONE).out
    assert reason[1:] in kept and two["advice"].rstrip(".")[1:] in kept
    ends(command.run("history", "@", 0), USAGE, "no number")


def test_agent_without_a_history(make_agent, make_double, tmp_path):
    agent = make_agent(history_rows=0)
    agent.running_config(RUNNING_TEXT)
    make_double(agent).error = 1
    command = Xfcopy(tmp_path, agent)
    ends(command.run("history", "@"), REFUSED, "no history")
    ends(command.run("history", "@", 1), REFUSED, "history_rows")
    ends(command.run("@", "running", "tftp://127.0.0.3/x"), COPY_FAILED,
         "the server has no such file")


def test_reason_of_a_copy_that_is_not_ours(agent, tmp_path):
    """Words of the history, not of the copy: nothing reaches the terminal."""
    folder = agent.state / "history"
    agent.stop()
    (folder / "history").write_text(history.line_of(
        "number=1\trow=9\tsource=4\tdestination=1\tprotocol=1\t"
        "file=%1b[2J\tasker=%0a\tstate=5\treason=It %1b[2J was slow."))
    agent.start()
    command = Xfcopy(tmp_path, agent)
    for words in (["history", "@"], ["history", "@", 1]):
        text = ends(command.run(*words), DONE, "interrupted").out
        assert "\x1b" not in text and "It [2J was slow." in text
    assert "asked by  \\x0a\n" in text
    ends(command.run("history", "@", "--history-root", "1.3.6.1.4.1.9"),
         REFUSED, "--history-root")


# ---- Copies -----------------------------------------------------------------


@pytest.mark.parametrize("who", [None, ["-v1", "-c", "private"], ALICE],
                         ids=["v2c", "v1", "v3"])
def test_to_and_from_a_server(command, tftp_server, who):
    url = "tftp://127.0.0.2/sw%201.cfg"
    result = ends(command.run("@", "running", url, who=who), DONE)
    assert result.err == ""
    assert result.out.splitlines()[-1].startswith(f"copied running to {url} (")
    assert tftp_server.content("sw 1.cfg") == RUNNING_TEXT
    tftp_server.offer("new.cfg", b"hostname two\n")
    ends(command.run("@", "tftp://127.0.0.2/new.cfg", "running", who=who), DONE)
    assert command.agent.running_config() == b"hostname two\nvlan 7\n"
    nothing_left(command)


def test_startup_to_a_server_and_to_running(command, tftp_server):
    keep_startup(command.agent, b"hostname kept\n")
    ends(command.run("@", "startup", "tftp://127.0.0.2/up.cfg"), DONE)
    assert tftp_server.content("up.cfg") == b"hostname kept\n"
    ends(command.run("copy", "@", "startup", "running"), DONE)
    assert command.agent.running_config() == b"hostname kept\nvlan 7\n"
    nothing_left(command)


def test_saves(saving, fabric):
    fabric.add("north").start()
    command = saving(**fabric.settings())
    for to in ("startup", "all", "fabric"):
        ends(command.run("@", "running", to), DONE, f"copied running to {to}")
    assert startup(command.agent) == command.agent.running_config()
    nothing_left(command)


@needs_servers
@pytest.mark.parametrize("source", ["file", "fd", "environment"])
@pytest.mark.parametrize("protocol", ["ftp", "sftp", "scp"])
def test_servers_with_users(make_agent, tmp_path, protocol, source):
    servers = Servers()
    try:
        server = servers.ftp() if protocol == "ftp" else servers.ssh()
        key = "ftp_port" if protocol == "ftp" else "ssh_port"
        agent = make_agent(**{key: server.port})
        agent.running_config(RUNNING_TEXT)
        if protocol != "ftp":
            (agent.state / "known_hosts").write_text(server.known_host)
        login(Xfcopy(tmp_path, agent, ALICE), protocol, source, server)
    finally:
        servers.stop()


def login(command, protocol, source, server):
    """Copies to a path that is relative and to one that is absolute."""
    absolute = str(server.files / "b.cfg")
    paths = ["/a.cfg", "/" + absolute] if protocol == "ftp" else \
        ["/~/a.cfg", absolute]
    for path, file in zip(paths, ["a.cfg", "b.cfg"]):
        url = f"{protocol}://{USER}@127.0.0.2{path}"
        result = ends(with_password(command, source, "@", "running", url), DONE)
        assert server.content(file) == RUNNING_TEXT
        assert ("FTP sends the password" in result.err) == (protocol == "ftp")
        assert "travels in clear to the agent" not in result.err
        assert PASSWORD not in result.out + result.err
    nothing_left(command)


def with_password(command, source, *words):
    if source == "environment":
        command.more = {"XFCOPY_PASSWORD": PASSWORD}
        return command.run(*words)
    if source == "fd":
        inside, outside = os.pipe()
        os.write(outside, PASSWORD.encode() + b"\nmore")
        os.close(outside)
        result = command.run(*words, "--password-fd", inside, pass_fds=[inside])
        os.close(inside)
        return result
    file = command.folder / "password"
    file.write_text(PASSWORD + "\n")
    file.chmod(0o600)
    return command.run(*words, f"--password-file={file}")


def test_password_in_clear_is_warned_of(command):
    command.more = {"XFCOPY_PASSWORD": "secret"}
    url = "ftp://joe@127.0.0.2/x"
    result = ends(command.run("@", "running", url), COPY_FAILED)
    assert "warning: the password travels in clear to the agent: SNMPv2c" in \
        result.err
    assert "warning: FTP sends the password" in result.err
    assert "warning" not in command.run("@", "running", url, "--quiet").err
    result = command.run("@", "running", url, "--json")
    assert [each["event"] for each in result.events][:2] == ["warning"] * 2
    assert result.err == ""
    nothing_left(command)


def test_password_is_no_argument(command):
    for url, words in ((f"ftp://joe:secret@127.0.0.2/x", "has no place"),
                       ("ftp://joe@127.0.0.2/x", "--password-file")):
        result = ends(command.run("@", "running", url), USAGE, words)
        assert "joe:secret" not in result.out
    file = command.folder / "open"
    file.write_text("secret\n")
    file.chmod(0o644)
    ends(command.run("@", "running", "ftp://joe@127.0.0.2/x",
                     "--password-file", file), COPY_FAILED, "others than its")
    nothing_left(command)


def test_passphrases_of_options_are_not_left_to_be_seen(agent, double,
                                                        tmp_path):
    double.gate.clear()
    command = Xfcopy(tmp_path, agent, ALICE)
    process = command.start("@", "running", "tftp://127.0.0.3/x")
    wait_for(lambda: double.requests, "the transfer")
    with open(f"/proc/{process.pid}/cmdline", "rb") as file:
        line = file.read()
    assert b"alice\0" in line and b"alice-password" not in line
    double.gate.set()
    ends(result_of(process), DONE)


def memory_of(pid):
    """What the process can write to."""
    found = []
    with open(f"/proc/{pid}/maps") as maps, \
            open(f"/proc/{pid}/mem", "rb") as memory:
        for line in maps:
            place, mode = line.split()[:2]
            start, end = (int(each, 16) for each in place.split("-"))
            if mode.startswith("rw") and end - start < 1 << 28:
                memory.seek(start)
                found.append(memory.read(end - start))
    return b"".join(found)


@pytest.mark.skipif(SANITIZED, reason="the sanitizer keeps what was freed")
@pytest.mark.parametrize("who", [None, ALICE], ids=["v2c", "v3"])
def test_password_leaves_the_memory(make_agent, tmp_path, who):
    """While the copy runs it is not needed any more."""
    silent = socket.create_server(("127.0.0.2", 0))
    agent = make_agent(ftp_port=silent.getsockname()[1], login_seconds=3)
    command = Xfcopy(tmp_path, agent, who)
    command.more = {"XFCOPY_PASSWORD": "Zq7-never-seen-9x"}
    process = command.start("@", "running", "ftp://who-sends@127.0.0.2/x",
                            "--index=1")
    try:
        wait_for(lambda: agent.station.rows(), "the copy")
        time.sleep(1)  # some questions about the row
        memory = memory_of(process.pid)
    finally:
        silent.close()
        result = result_of(process)
    assert result.status == COPY_FAILED, result
    assert b"who-sends" in memory
    assert b"never-seen" not in memory


# ---- Options ----------------------------------------------------------------


def test_no_wait_and_what_follows(command, double):
    double.gate.clear()
    result = ends(command.run("@", "running", "tftp://127.0.0.3/x", "--no-wait",
                              "--index", 77, "--vrf", "red", "--notify"), DONE,
                  "row 77 stays")
    assert "xfcopy show AGENT 77" in result.out
    assert command.agent.station.columns(
        77, "xfCopyVRFName", "xfCopyNotificationOnCompletion", "xfCopyState") \
        == ["red", 1, IN_PROGRESS]
    listed = ends(command.run("list", "@"), DONE).out.splitlines()
    assert listed[0].split() == ["ROW", "STATE", "TOOK", "CAUSE", "FROM", "TO"]
    assert listed[1].split() == ["77", "running", "running",
                                 "tftp://127.0.0.3/x"]
    shown = ends(command.run("show", "@", 77), DONE).out
    for words in ("state         running", "VRF           red",
                  "notification  yes", "to            tftp://127.0.0.3/x"):
        assert words in shown
    result = ends(command.run("cancel", "@", 77), DONE, "row 77 removed")
    assert "cannot be stopped: it goes on in the switch" in result.out
    ends(command.run("show", "@", 77), GONE, "there is no row 77")
    ends(command.run("@", "running", "tftp://127.0.0.3/y"), BUSY,
         "one whose row is gone still runs")
    waiting = command.start("@", "running", "tftp://127.0.0.3/y", "--json",
                            "--wait-busy=60")
    assert '"busy"' in waiting.stdout.readline()
    double.gate.set()
    ends(result_of(waiting), DONE)
    assert set(double.files) == {"x", "y"}
    nothing_left(command)


def test_keep_and_index(command, tftp_server):
    url = "tftp://127.0.0.2/a"
    words = ["@", "running", url, "--keep", "--index=5"]
    assert "removed" not in ends(command.run(*words), DONE).out
    assert command.agent.station.get("xfCopyState", 5) == SUCCESSFUL
    before = command.agent.station.walk()
    ends(command.run(*words), REFUSED, "--index: row 5 is there already")
    assert command.agent.station.walk() == before
    assert "successful" in command.run("list", "@").out
    ends(command.run("errors", "@", 5), DONE, "no switch has an error")
    assert command.run("errors", "@", 5, "--quiet").out == ""
    ends(command.run("cancel", "@", 5), DONE)
    assert command.run("list", "@").out == "there are no copies\n"


def test_notification(make_agent, trap_receiver, make_tftp_server, tmp_path):
    agent = make_agent(f"trap2sink 127.0.0.1:{trap_receiver.port} public\n")
    command = Xfcopy(tmp_path, agent)
    ends(command.run("@", "running", "tftp://127.0.0.1/x", "--notify"), REFUSED)
    keep_startup(agent, b"hostname kept\n")
    ends(command.run("@", "startup", "running"), DONE)
    ends(command.run("@", "startup", "running", "--notify", "--index=9"), DONE)
    assert wait_for(lambda: completions(trap_receiver), "the notification") \
        == [("9", str(SUCCESSFUL))]


def test_quiet(command, tftp_server):
    result = ends(command.run("@", "running", "tftp://127.0.0.2/a", "--quiet"),
                  DONE)
    assert result.out + result.err == ""
    result = ends(command.run("@", "tftp://127.0.0.2/missing", "running",
                              "--quiet"), COPY_FAILED)
    assert result.out == "" and len(result.err.splitlines()) == 1


END_KEYS = ["event", "agent", "outcome", "status", "index", "elapsed", "cause",
            "text", "advice"]


def test_json(command, tftp_server):
    url = "tftp://127.0.0.2/a%22b"
    result = ends(command.run("@", "running", url, "--json"), DONE)
    assert result.err == ""
    started, removed, end = result.events
    assert list(started) == ["event", "agent", "index", "source", "destination"]
    assert (started["event"], started["agent"]) == ("started", command.peer)
    assert (started["source"], started["destination"]) == ("running", url)
    assert removed == {"event": "removed", "agent": command.peer,
                       "index": started["index"]}
    assert list(end) == END_KEYS
    assert (end["event"], end["outcome"], end["status"], end["cause"]) == \
        ("end", "done", 0, None)
    assert end["index"] == started["index"] and 0 <= end["elapsed"] < 20
    end = ends(command.run("@", "tftp://127.0.0.2/missing", "running",
                           "--json"), COPY_FAILED).end
    assert list(end) == END_KEYS
    assert (end["outcome"], end["status"], end["cause"]) == \
        ("failed", COPY_FAILED, "badFileName")


def test_other_root_and_agent_without_the_module(command):
    for word in ("--root=1.3.6.1.4.1.32473.1.1", "--root=.1.3.6.1.4.1.32473.1.1"):
        ends(command.run("list", "@", word), DONE)
    for words in (["list", "@"], ["@", "running", "startup"], ["show", "@", 1],
                  ["@", "running", "tftp://127.0.0.2/x"]):
        ends(command.run(*words, "--root", "1.3.6.1.4.1.32473.1.9"), REFUSED,
             "shows no copy table")


def test_snmp_conf(command, tftp_server):
    folder = command.folder / "snmp"
    folder.mkdir()
    (folder / "snmp.conf").write_text(
        "defVersion 3\ndefSecurityName alice\ndefSecurityLevel authPriv\n"
        "defAuthType SHA\ndefPrivType AES\ndefPassphrase alice-password\n")
    ends(command.run("@", "running", "tftp://127.0.0.2/a", who=[]), DONE)
    ends(command.run("list", "@", who=["-u", "bob"]), ACCESS)
    # An error of a configuration file is no error of the command.
    (folder / "snmp.conf").write_text(
        "mibs +NO-SUCH-MIB\ndefVersion 2c\ndefCommunity private\n")
    assert ends(command.run("list", "@", who=[]), DONE).err == ""


HELPFUL = ["--help", "-h"], ["--version", "-V"]


def test_help_and_version(alone):
    command = alone
    for word in HELPFUL[0]:
        result = ends(command.run(word, who=[]), DONE, "usage: xfcopy")
        assert result.err == ""
        lines = result.out.splitlines()
        assert len(lines) < 24 and max(map(len, lines)) < 80
    for word in HELPFUL[1]:
        assert command.run(word, who=[]).out.startswith("xfcopy 0.")


@pytest.mark.parametrize("words, told", [
    ([], "AGENT SOURCE DESTINATION"),
    (["@", "running"], "AGENT SOURCE DESTINATION"),
    (["show", "@"], "show AGENT N"),
    (["show", "@", "one"], "one: it is no number"),
    (["cancel", "@", "0"], "0: it is no number"),
    (["@", "running", "nowhere"], "nowhere: it is none of"),
    (["@", "running", "running"], "are the same"),
    (["@", "tftp://127.0.0.2/x", "startup"], "then copy running to startup"),
    (["@", "startup", "fabric"], "only running"),
    (["@", "running", "tftp://127.0.0.2:69/x"], "no room for a port"),
    (["@", "running", "rcp://127.0.0.2/x"], "refuse rcp"),
    (["@", "running", "tftp://no-such-host.invalid/x"], "no-such-host.invalid"),
    (["@", "running", "tftp://127.0.0.2/" + "x" * 129], "128 octets"),
    (["@", "running", "all", "--no"], "--no"),
    (["@", "running", "all", "--timeout", "soon"], "--timeout soon"),
    (["@", "running", "all", "-q"], "-q"),
    (["@", "running", "all", "-v"], "-v"),
    (["list", "@", "--notify"], "--notify"),
    (["-v9", "list", "@"], "-v"),
    (["-v3", "-u", "x", "-l", "none", "list", "@"],
     "security level"),
    (["-v3", "-u", "x", "-l", "authPriv", "-A", "short", "list", "@"], "short"),
])
def test_errors_of_the_command_line(alone, words, told):
    result = ends(alone.run(*words, seconds=20), USAGE)
    assert told in result.err and result.out == "", result


@pytest.mark.parametrize("option", ["--password-file /none",
                                    "--password-fd 77"])
def test_passwords_that_are_not_there(command, option):
    result = ends(command.run("@", "running", "ftp://joe@127.0.0.2/x",
                              *option.split()), USAGE)
    assert option.split()[0] in result.err and result.out == ""
    nothing_left(command)


# ---- Refusals ---------------------------------------------------------------


def test_access(make_agent, tmp_path):
    agent = make_agent("rocommunity reader\n")
    for who, status, words in (
            (["-v2c", "-c", "reader"], ACCESS, "does not let this user write"),
            (["-v1", "-c", "reader"], ACCESS, "may write"),
            (["-v2c", "-c", "nobody"], NO_ANSWER, "does not answer"),
            (["-v3"], USAGE, "SNMPv3 needs a user; use -u"),
            (v3_user("bob", "alice-password"), ACCESS, "not know this user"),
            (v3_user("alice", "other-password"), ACCESS, "authenticate"),
            (v3_user("alice", "alice-password", "authNoPriv"), ACCESS,
             "does not let")):
        command = Xfcopy(tmp_path, agent, [*who, "-t", "0.5", "-r", "1"])
        result = ends(command.run("@", "running", "startup"), status, words)
        assert result.out == ""
        end = command.run("@", "running", "startup", "--json").end
        assert list(end) == END_KEYS and end["status"] == status
    assert agent.station.rows() == []


def test_addresses_of_the_switch_itself(command):
    for version in ("-v1", "-v2c"):
        for server in ("127.0.0.1", "0.0.0.0"):
            ends(command.run("@", f"tftp://{server}/x", "running",
                             who=[version, "-c", "private"]), REFUSED,
                 "127.0.0.1")
    nothing_left(command)


def test_agent_that_is_not_there(alone):
    for peer in ("udp:127.0.0.1:9", "udp:no-such-host.invalid:161"):
        for who in (None, ALICE):
            ends(alone.run("list", peer, "-t", "0.2", "-r", "1", who=who),
                 NO_ANSWER)


# ---- Failures ---------------------------------------------------------------


@pytest.fixture(params=[10, 0], ids=["history", "no-history"])
def failing(request, make_agent, make_double, tmp_path):
    """An agent with a server, with and without reasons of its own."""
    agent = make_agent(history_rows=request.param, tftp_packet_seconds=1,
                       tftp_total_seconds=2)
    agent.running_config(RUNNING_TEXT)
    command = Xfcopy(tmp_path, agent)
    command.server = make_double(agent)
    return command


def fails_for(command, words, *line):
    """The end of a copy that fails: the reason is the agent's own where it
    has one, else these words, which go by the cause."""
    end = ends(command.run(*line, "--json"), COPY_FAILED).end
    assert end["advice"]
    if command.agent.settings["history_rows"] == 0:
        assert words in end["text"]
        return end
    reason = history.newest(command.agent.station)[1].reason
    assert reason and end["text"][1:] == reason.removesuffix(".")[1:]
    return end


@pytest.mark.parametrize("code, cause, words", [
    (0, "unknown", "the transfer failed"), (1, "badFileName", "no such file"),
    (3, "noMemory", "no room")])
def test_errors_of_the_server(failing, code, cause, words):
    failing.server.error = code
    end = fails_for(failing, words, "@", "running", "tftp://127.0.0.3/x")
    assert (end["cause"], end["outcome"]) == (cause, "failed")
    nothing_left(failing)


def test_server_that_does_not_answer(failing):
    failing.server.silent = True
    end = fails_for(failing, "could not be reached", "@", "running",
                    "tftp://127.0.0.3/x")
    assert end["cause"] == "timeout" and end["elapsed"] >= 1
    assert "whether the" in end["advice"] and "VRF" in end["advice"]


@pytest.mark.parametrize("content, cause, words", [
    (b"! nothing\n", "noConfig", "holds no configuration"),
    (b"flux on\nvlan 9\n", "someConfigApplyFailed", "some lines")])
def test_files_that_cannot_be_applied(failing, content, cause, words):
    failing.server.files["x.cfg"] = content
    end = fails_for(failing, words, "@", "tftp://127.0.0.3/x.cfg", "running",
                    "--keep", "--index=3")
    assert end["cause"] == cause
    shown = failing.run("show", "@", 3).out
    assert cause in shown and "advice" in shown
    assert cause in failing.run("list", "@").out
    line = failing.run("show", "@", 3, "--json").events[0]
    assert list(line) == ROW_KEYS and line["cause"] == cause
    assert (line["reason"], line["advice"]) == (end["text"], end["advice"])
    line = failing.run("list", "@", "--json").events[0]
    assert (line["cause"], line["reason"], line["advice"]) == \
        (cause, None, None)


def test_save_without_a_manager(command):
    ends(command.run("@", "running", "startup"), COPY_FAILED,
         "system manager runs")


def test_switches_that_fail(saving, fabric):
    down = fabric.add("down")
    fabric.add("good").start()
    full = fabric.add("full", command="echo 'qsh: startup configuration: "
                      "No space left on device' >&2; exit 74").start()
    command = saving(**fabric.settings())
    result = ends(command.run("@", "running", "fabric", "--keep", "--index=4"),
                  COPY_FAILED, "switch")
    lines = result.out.splitlines()[1:]
    assert lines[0].split()[:3] == ["SWITCH", "ADDRESS", "WWN"]
    assert [line.split()[1:3] for line in lines[1:]] == [
        [each.address, each.wwn] for each in (down, full)]
    assert "cannot be reached" in lines[1] and "disk" in lines[2]
    again = ends(command.run("errors", "@", 4), DONE)
    assert again.out.splitlines() == lines
    events = command.run("errors", "@", 4, "--json").events
    assert [list(each) for each in events[:-1]] == \
        [["event", "agent", "device", "address", "wwn", "text"]] * 2
    assert events[0]["wwn"] == down.wwn
    ends(command.run("cancel", "@", 4), DONE)
    ends(command.run("errors", "@", 4), GONE)


# ---- Waiting and ending -----------------------------------------------------


def test_busy(command, double):
    double.gate.clear()
    first = command.start("@", "running", "tftp://127.0.0.3/1", "--index=1")
    wait_for(lambda: double.requests, "the transfer")
    words = ["@", "running", "tftp://127.0.0.3/2"]
    ends(command.run(*words), BUSY, "another copy is running, row 1;")
    ends(command.run(*words, who=["-v1", "-c", "private"]), BUSY)
    limited = ends(command.run(*words, "--wait-busy=1", "--json"), BUSY)
    assert [each["event"] for each in limited.events] == ["busy", "end"]
    assert limited.events[0]["index"] == 1
    second = command.start(*words, "--wait-busy", 60)
    third = command.start(*words, "--wait-busy", 60, "--json")
    assert "busy" in third.stdout.readline()
    third.send_signal(signal.SIGTERM)
    ends(result_of(third), CANCELLED)
    assert second.poll() is None
    double.gate.set()
    ends(result_of(first), DONE)
    ends(result_of(second), DONE)
    assert set(double.files) == {"1", "2"}
    nothing_left(command)


def test_timeout(command, double):
    double.gate.clear()
    result = ends(command.run("@", "running", "tftp://127.0.0.3/x",
                              "--timeout", 1, "--index=8"), TIMED_OUT,
                  "the copy goes on, in row 8")
    assert "--timeout" in result.err
    assert command.agent.station.get("xfCopyState", 8) == IN_PROGRESS
    double.gate.set()
    command.agent.succeeds(8)
    ends(command.run("cancel", "@", 8), DONE)


@pytest.mark.parametrize("number", [signal.SIGINT, signal.SIGTERM,
                                    signal.SIGHUP])
def test_signal_during_a_transfer(command, double, number):
    double.gate.clear()
    process = command.start("@", "running", "tftp://127.0.0.3/x")
    wait_for(lambda: double.requests, "the transfer")
    process.send_signal(number)
    ends(result_of(process, 10), CANCELLED, "goes on in the switch")
    nothing_left(command)
    double.gate.set()
    command.agent.idle()


def test_signal_during_a_save(saving):
    command = saving(save_delay_seconds=60)
    old = keep_startup(command.agent, b"hostname old\n")
    process = command.start("@", "running", "startup")
    wait_for(lambda: (command.agent.state / "startup" /
                      ".system.cfg.new").exists(), "the save")
    process.send_signal(signal.SIGINT)
    ends(result_of(process, 10), CANCELLED, "told to abort the save")
    nothing_left(command)
    wait_for(lambda: not (command.agent.state / "save-in-progress").exists(),
             "the end of the save", 5)
    assert startup(command.agent) == old


def test_cancel_of_a_save(saving):
    command = saving(save_delay_seconds=60)
    ends(command.run("@", "running", "startup", "--no-wait", "--index=2"), DONE)
    ends(command.run("cancel", "@", 2), DONE, "told to abort the save")
    nothing_left(command)


def test_row_that_somebody_destroys(command, double):
    double.gate.clear()
    process = command.start("@", "running", "tftp://127.0.0.3/x", "--index=6")
    wait_for(lambda: double.requests, "the transfer")
    ends(command.run("cancel", "@", 6), DONE)
    ends(result_of(process, 10), GONE, "row 6 is gone")
    double.gate.set()
    command.agent.idle()


def test_output_that_nobody_reads(command, double):
    """Neither left behind nor stopped."""
    double.gate.clear()
    process = command.start("@", "running", "tftp://127.0.0.3/x")
    process.stdout.close()
    process.stderr.close()
    wait_for(lambda: double.requests, "the transfer")
    double.gate.set()
    assert process.wait(20) in (0, 1)
    nothing_left(command)


# ---- Texts of others --------------------------------------------------------


def hostile_row(station):
    """A row that somebody made for the terminal of somebody else."""
    text = b"a\x1b[2J\x9b\xff\"\\\xe2\x80\xaeb"
    station.set([
        (name("xfCopyFileName", 1), "x", text.hex()),
        (name("xfCopyUserName", 1), "x", text.hex()),
        (name("xfCopyVRFName", 1), "x", text.hex()),
        *row(1, xfCopySourceFileType=4, xfCopyDestFileType=1,
             xfCopyEntryRowStatus=CREATE_AND_WAIT)])


@pytest.mark.parametrize("words", [["list", "@"], ["show", "@", "1"]])
def test_texts_of_a_row_are_only_shown(command, words):
    hostile_row(command.agent.station)
    result = ends(command.run(*words), DONE)
    assert all(0x20 <= ord(c) < 0x7f or c == "\n" for c in result.out)
    assert "%1B%5B2J%9B%FF%22%5C" in result.out
    line, end = command.run(*words, "--json").events
    assert list(line) == ROW_KEYS
    assert line["reason"] is None and line["advice"] is None
    assert line["state"] == "not ready"
    assert line["vrf"] == "a\x1b[2J\ufffd\ufffd\"\\\u202eb"
    assert end["status"] == DONE


def test_texts_of_an_agent_are_only_shown(command):
    hostile_row(command.agent.station)
    shown = command.run("show", "@", 1).out
    assert r'VRF           a\x1b[2J\x9b\xff"\\\u{202e}b' in shown


def test_row_of_somebody_else_that_is_not_started(command):
    """A number that is taken is not ours to destroy."""
    command.agent.station.set(row(1, xfCopyEntryRowStatus=CREATE_AND_WAIT))
    ends(command.run("@", "running", "startup", "--index=1"), REFUSED)
    assert command.agent.station.rows() == [1]
