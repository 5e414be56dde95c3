#!/usr/bin/env python3
"""Every program the tests and benchmarks start is installed on a fresh Debian 12
by scripts/install-deps.sh, or is part of every Debian system.

The programs are read from the sources of tests/ and bench/: the first text
given to a process start (start, execute, setProgram, findExecutable and the
helpers' run), the first word of a QStringList command line, the commands of
an `sh -c` text and of the shell scripts there. Each is found on PATH and
mapped to its package with `dpkg -S`; the package must be one the script lists,
one of their dependencies (apt-cache depends --recurse), or an Essential or
required one. A program no package provides, or one not found, is a failure:
on a fresh machine the test starting it would fail.

  check-test-programs.py <source dir> [--deps-script <install-deps.sh>]
Exit 0 when every program is covered, 1 otherwise (the uncovered ones listed).
"""

import os
import re
import shutil
import subprocess
import sys

# Texts in a program position that are not programs: names given to the
# tests' own servers and fixtures, which start no process.
NOT_PROGRAMS = {"127.0.0.1", "blocked", "big"}

# Shell words that are no program of a package.
SHELL_WORDS = {
    "if", "then", "else", "elif", "fi", "for", "while", "until", "do", "done", "case", "esac", "in",
    "function", "return", "exit", "local", "export", "set", "unset", "shift", "trap", "cd", "eval",
    "exec", "read", "wait", "source", ".", "{", "}", "!", "[[", "]]", "break", "continue", "declare",
}

SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
WORD = r"[A-Za-z0-9][A-Za-z0-9._+-]*"
LITERAL = r"(?:QStringLiteral\(|QString\(|QLatin1String\(|QString::fromLatin1\()?\s*\"(" + WORD + r")\""
# The first argument of a call that starts a process or looks one up: a
# program for certain, which must be found.
CALL = re.compile(r"(?:\.start|\bstartDetached|\bexecute|\bsetProgram|\bfindExecutable|\bMediaFixtures::run"
                  r"|\b\w+_bench::run|\btool_digest|\btoolHex)\s*\(\s*" + LITERAL)
# Texts that may be a command line: counted when a program of that name is
# installed.
COMMAND_LIST = re.compile(r"QStringList\s*(?:\(\s*)?\{\s*" + LITERAL)
SHELL_TEXT = re.compile(r"\"(?:sh|bash)\"\s*\)?\s*,\s*\{\s*(?:QStringLiteral\()?\s*\"-c\"\s*\)?\s*,\s*"
                        r"(?:QStringLiteral\()?\s*\"((?:[^\"\\]|\\.)*)\"")
PY_SUBPROCESS = re.compile(r"subprocess\.\w+\(\s*\[\s*[\"'](" + WORD + r")[\"']")


def shell_commands(text):
    """First words of the commands of a shell text."""
    words = []
    for line in text.splitlines():
        line = line.split("#", 1)[0] if not line.lstrip().startswith("#!") else ""
        for part in re.split(r"\|\||&&|[|;`]|\$\(", line):
            tokens = part.strip().split()
            # Assignments before a command ("HOME=x prog").
            while tokens and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", tokens[0]):
                tokens.pop(0)
            if tokens:
                word = tokens[0].strip("\"'()")
                if re.fullmatch(WORD, word) and word not in SHELL_WORDS:
                    words.append(word)
    return words


def programs_named(source_dir):
    """program -> (first file naming it, whether it is started for certain)."""
    found = {}

    def note(word, where, certain):
        before = found.get(word)
        if before is None or (certain and not before[1]):
            found[word] = (where, certain)

    for top in ("tests", "bench"):
        for folder, _, files in os.walk(os.path.join(source_dir, top)):
            if "corpus" in folder.split(os.sep):
                continue
            for name in files:
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, source_dir)
                if name.endswith((".cpp", ".h")):
                    text = open(path, encoding="utf-8", errors="replace").read()
                    for match in CALL.finditer(text):
                        note(match.group(1), rel, True)
                    for match in COMMAND_LIST.finditer(text):
                        note(match.group(1), rel, False)
                    for match in SHELL_TEXT.finditer(text):
                        for word in shell_commands(match.group(1).replace("\\n", "\n").replace("\\\"", "\"")):
                            note(word, rel, False)
                elif name.endswith(".sh"):
                    text = open(path, encoding="utf-8", errors="replace").read()
                    for word in shell_commands(text):
                        note(word, rel, False)
                elif name.endswith(".py"):
                    text = open(path, encoding="utf-8", errors="replace").read()
                    for match in PY_SUBPROCESS.finditer(text):
                        note(match.group(1), rel, True)
    for word in NOT_PROGRAMS:
        found.pop(word, None)
    return found


def listed_packages(script):
    text = open(script, encoding="utf-8").read()
    match = re.search(r"^packages=\((.*?)^\)", text, re.S | re.M)
    if not match:
        sys.exit("check-test-programs: no packages=( ... ) list in " + script)
    body = "\n".join(line.split("#", 1)[0] for line in match.group(1).splitlines())
    return set(body.split())


def installed_packages():
    """Installed packages: name -> (essential or required, dependency names)."""
    out = subprocess.run(["dpkg-query", "-W", "-f",
                          "${Package}\t${Essential}\t${Priority}\t${Pre-Depends}\t${Depends}\t${Provides}\n"],
                         capture_output=True, text=True, check=True).stdout
    packages = {}
    providers = {}
    for line in out.splitlines():
        parts = line.split("\t")
        if len(parts) != 6:
            continue
        name, essential, priority, pre, depends, provides = parts
        # "a (>= 1) | b, c:any" -> every alternative; the closure may only be
        # wider than what apt chose, never narrower than what it needs.
        names = set()
        for field in (pre, depends):
            for alternative in re.split(r"[,|]", field):
                word = alternative.strip().split(" ", 1)[0].split(":", 1)[0]
                if word:
                    names.add(word)
        packages[name] = (essential == "yes" or priority == "required", names)
        for virtual in provides.split(","):
            word = virtual.strip().split(" ", 1)[0]
            if word:
                providers.setdefault(word, set()).add(name)
    return packages, providers


def closure(roots, packages, providers):
    """The packages and everything they depend on, among the installed ones."""
    result = set()
    pending = list(roots)
    while pending:
        name = pending.pop()
        if name in result:
            continue
        result.add(name)
        for target in [name] + sorted(providers.get(name, ())):
            if target in packages:
                if target not in result and target != name:
                    pending.append(target)
                pending.extend(packages[target][1] - result)
    return result


def owning_packages(program_paths):
    """program path -> the packages whose file it is (dpkg -S, once for all)."""
    candidates = {}
    for program_path in program_paths:
        paths = {program_path, os.path.realpath(program_path)}
        for path in list(paths):
            for a, b in (("/usr/bin/", "/bin/"), ("/usr/sbin/", "/sbin/")):
                if path.startswith(a):
                    paths.add(b + path[len(a):])
                elif path.startswith(b):
                    paths.add(a + path[len(b):])
        for path in paths:
            candidates.setdefault(path, set()).add(program_path)
    owners = {path: set() for path in program_paths}
    if not candidates:
        return owners
    try:
        out = subprocess.run(["dpkg", "-S"] + sorted(candidates), capture_output=True, text=True).stdout
    except OSError:
        # No dpkg: every program is then reported as belonging to no package.
        out = ""
    for line in out.splitlines():
        if line.startswith("diversion ") or ": " not in line:
            continue
        names, _, owned = line.rpartition(": ")
        for program_path in candidates.get(owned.strip(), ()):
            owners[program_path].update(n.strip().split(":", 1)[0] for n in names.split(","))
    return owners


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    source_dir = argv[1]
    script = os.path.join(source_dir, "scripts", "install-deps.sh")
    if len(argv) == 4 and argv[2] == "--deps-script":
        script = argv[3]
    # Not a Debian system, or its package database unreadable: said as such,
    # not as a traceback.
    try:
        packages, providers = installed_packages()
    except (OSError, subprocess.CalledProcessError) as error:
        print(f"check-test-programs: the installed packages cannot be listed (dpkg-query): {error}")
        return 1
    required = {name for name, (needed, _) in packages.items() if needed}
    allowed = closure(listed_packages(script) | required, packages, providers)
    programs = programs_named(source_dir)
    paths = {}
    failures = []
    for program in sorted(programs):
        where, certain = programs[program]
        # The system's own folders: a program only found in /usr/local or a
        # user's folder is not there on a fresh machine.
        path = shutil.which(program, path=SYSTEM_PATH)
        if path:
            paths[program] = path
        elif certain:
            failures.append(f"{program} (started in {where}): not found; no package of the script provides it")
    owners = owning_packages(set(paths.values()))
    for program in sorted(paths):
        where, certain = programs[program]
        found = owners[paths[program]]
        if not found:
            if certain:
                failures.append(f"{program} (started in {where}): {paths[program]} belongs to no package")
        elif not found & allowed:
            failures.append(f"{program} (started in {where}): package {', '.join(sorted(found))} "
                            f"is neither in {os.path.basename(script)} nor required by Debian")
        else:
            print(f"ok {program}: {', '.join(sorted(found & allowed))}")
    for failure in failures:
        print("MISSING " + failure)
    print(f"check-test-programs: {len(paths)} programs, {len(failures)} not installed by the script")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
