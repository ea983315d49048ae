#!/usr/bin/env python3
"""The man page and the bash completion say what `rasconv --help` says.

Both are kept beside the option table (rasconv/rasconv.1, rasconv/rasconv.bash);
this holds them to the table through --help: the same commands, the same
options with the same value names, and the completion offers each command
exactly the options that apply to it.
"""
import os
import re
import subprocess
import sys
import tempfile

COMMANDS = ("info", "check", "decode", "encode")


def help_options(text):
    """{long name: (letter or None, value name or None, commands)} from --help."""
    options = {}
    lines = text.split("\n")
    i = lines.index("options:") + 1
    while i < len(lines) and lines[i].strip():
        m = re.match(r"^  (?:-(\w), |    )--([a-z][a-z-]*)(?: ([A-Z]+))?(?:\s+(.*))?$", lines[i])
        if not m:
            i += 1
            continue
        letter, name, value, description = m.groups()
        if description is None:
            description = lines[i + 1].strip()
        prefix = re.match(r"^((?:info|check|decode|encode)(?:, (?:info|check|decode|encode))*): ", description)
        commands = set(prefix.group(1).split(", ")) if prefix else set(COMMANDS)
        options[name] = (letter, value, commands)
        i += 1
    return options


def help_commands(text):
    found = set()
    for line in text.split("\n"):
        m = re.match(r"^(?:usage:)?\s+rasconv ([a-z|]+)", line)
        if m:
            found.update(m.group(1).split("|"))
    return found


def man_page(path, options, commands, fail):
    text = open(path).read()
    unescaped = text.replace("\\-", "-")
    named = set(re.findall(r"(?<![\w-])--([a-z][a-z-]*)", unescaped))
    if named != set(options):
        fail("the man page names %s; --help lists %s" % (sorted(named), sorted(options)))
    section = unescaped.split(".SH OPTIONS", 1)[1].split("\n.SH ", 1)[0]
    entries = section.split(".TP\n")[1:]
    for name, (letter, value, scope) in options.items():
        entry = next((e for e in entries if re.search(r"--%s\b" % re.escape(name), e.split("\n")[0])), None)
        if entry is None:
            fail("the man page's OPTIONS have no entry for --%s" % name)
            continue
        head = entry.split("\n")[0]
        if letter and "-" + letter not in head:
            fail("the man page's entry for --%s does not give -%s" % (name, letter))
        if value and not re.search(r"--%s\b[\" ]*%s" % (re.escape(name), value), head):
            fail("the man page's entry for --%s does not name its value %s: %s" % (name, value, head))
        body = " ".join(entry.split("\n")[1:])
        if scope != set(COMMANDS):
            said = re.match(r"^((?:info|check|decode|encode)(?:, (?:info|check|decode|encode))*):", body)
            if not said or set(said.group(1).split(", ")) != scope:
                fail("the man page does not say --%s is for %s" % (name, ", ".join(sorted(scope))))
    for command in commands:
        if not re.search(r"^\.B %s$" % command, text, re.M):
            fail("the man page's COMMANDS do not describe %s" % command)


def completion(path, options, commands, fail):
    def complete(*words, cwd=None):
        # Run as bash runs a completion function: COMPREPLY's words one a line.
        script = ('source "%s"\nCOMP_WORDS=(%s)\nCOMP_CWORD=%d\n_rasconv\nprintf "%%s\\n" "${COMPREPLY[@]}"\n'
                  % (path, " ".join("'%s'" % w for w in words), len(words) - 1))
        r = subprocess.run(["bash", "-c", script], stdout=subprocess.PIPE, check=True, cwd=cwd)
        return set(w for w in r.stdout.decode().split("\n") if w)

    offered = complete("rasconv", "")
    if offered != commands:
        fail("completion offers the commands %s; --help lists %s" % (sorted(offered), sorted(commands)))
    offered = complete("rasconv", "--")
    if offered != {"--" + n for n in options}:
        fail("completion offers %s before a command; --help lists %s" % (sorted(offered), sorted(options)))
    for command in commands:
        expected = {"--" + n for n, (_, _, scope) in options.items() if command in scope}
        offered = complete("rasconv", "-j4", command, "--")
        if offered != expected:
            fail("completion offers %s with %s; --help gives it %s" % (sorted(offered), command, sorted(expected)))
    if complete("rasconv", "encode", "--depth", "") != {"1", "4", "8", "24", "32"}:
        fail("completion does not offer the depths after --depth")
    # File names come back whole, spaces and all, also after -o, and after
    # '--' a name beginning with '-' is a name, not an option.
    with tempfile.TemporaryDirectory() as folder:
        for name in ("with space.ras", "-odd.ras", "it's.ras"):
            open(os.path.join(folder, name), "w").close()
        for words, expected in ((("decode", "with"), {"with space.ras"}),
                                (("encode", "-o", "with"), {"with space.ras"}),
                                (("decode", "it"), {"it's.ras"}),
                                (("decode", "--", "-o"), {"-odd.ras"}),
                                (("--", "dec"), {"decode"})):
            offered = complete("rasconv", *words, cwd=folder)
            if offered != expected:
                fail("completion of %s offers %s, not %s" % (" ".join(words), sorted(offered), sorted(expected)))


def main():
    rasconv, man, bash = sys.argv[1:4]
    failures = []
    text = subprocess.run([rasconv, "--help"], stdout=subprocess.PIPE, check=True).stdout.decode()
    options = help_options(text)
    commands = help_commands(text)
    if commands != set(COMMANDS) or len(options) < 10:
        failures.append("--help lists the commands %s and %d options" % (sorted(commands), len(options)))
    man_page(man, options, commands, failures.append)
    completion(bash, options, commands, failures.append)
    for failure in failures:
        print("FAIL: " + failure)
    print("%d options, %d commands; %d failures" % (len(options), len(commands), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
