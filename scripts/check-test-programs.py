#!/usr/bin/env python3
"""Every program the tests and benchmarks start is installed on a fresh Debian 12
by scripts/install-deps.sh, or is part of every Debian system.

The programs are read from the sources of tests/ and bench/:
- the first text given to a process start (start, startDetached, execute,
  setProgram, findExecutable, and MediaFixtures::run, the benchmarks' run,
  tool_digest, toolHex);
- the first text given to a function of the tests' own that hands its first
  parameter to one of those (such as run_tool(program, args)), found by
  reading each function's body, functions calling such functions included;
- the texts a variable is given where a process is started with that
  variable (`const QString tool = "sha256sum"; ... p.start(tool, ...)`),
  or where such a function of the tests is given that variable;
- the first word of a QStringList command line, the commands of an `sh -c`
  text and of the shell scripts there, the first word of a Python
  subprocess call.
Each is looked up on the system's PATH and mapped to its package with
`dpkg -S`; the package must be one the script lists, one of their
dependencies (the Depends, Pre-Depends and Provides that `dpkg-query` gives
for the installed packages), or an Essential or required one. A program
started for certain that no package provides, or that is not found, is a
failure: on a fresh machine the test starting it would fail. Command-line
and shell words are counted only when a program of that name is installed.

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
# A process started with a name held in a variable or a parameter: the
# receiver (a QProcess of that source) and the name.
STARTED_WITH = re.compile(r"(?:\b(\w+)\s*(?:\.|->)\s*|\bQProcess::)(?:start|startDetached|execute|setProgram)"
                          r"\s*\(\s*([A-Za-z_]\w*)\s*[,)]")
# A function whose first parameter is a text: `name(const QString &program, ...) {`.
FUNCTION = re.compile(r"\b([A-Za-z_]\w*)\s*\(\s*(?:const\s+)?QString\s*&?\s*([A-Za-z_]\w*)[^;{}()]*\)\s*(?:const\s*)?\{")
LITERAL_ANYWHERE = re.compile(LITERAL)
C_WORDS = {"if", "for", "while", "switch", "return", "sizeof", "catch"}


def body_at(text, brace):
    """The text between the brace at `brace` and its closing one."""
    depth = 0
    for i in range(brace, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return text[brace + 1:i]
    return text[brace + 1:]


def process_starts(text, scope):
    """The names processes are started with in `scope` (a source or a body of it)."""
    names = []
    for match in STARTED_WITH.finditer(scope):
        receiver = match.group(1)
        if receiver is None or re.search(r"\bQProcess\b[\s*&]*" + re.escape(receiver) + r"\b", text) \
                or re.search(r"\b" + re.escape(receiver) + r"\s*=\s*new\s+QProcess\b", text):
            names.append(match.group(2))
    return names


def starting_helpers(sources):
    """Functions that start their first parameter, or hand it to one that does:
    name -> whether it is shared (defined in a header or in tests/support)."""
    functions = []
    for rel, text in sources.items():
        for match in FUNCTION.finditer(text):
            if match.group(1) not in C_WORDS:
                body = body_at(text, match.end() - 1)
                functions.append((match.group(1), match.group(2), body, rel, process_starts(text, body)))
    helpers = {}
    changed = True
    while changed:
        changed = False
        for name, param, body, rel, started in functions:
            if name in helpers:
                continue
            if param in started or any(re.search(r"\b" + re.escape(h) + r"\s*\(\s*" + re.escape(param) + r"\s*[,)]", body)
                                       for h in helpers):
                helpers[name] = rel.endswith(".h") or rel.startswith(os.path.join("tests", "support") + os.sep)
                changed = True
    return helpers


def starts_its_parameter_here(text, helper, helpers):
    """Whether the function `helper` defined in this source (if it is) starts
    its first parameter: a source's own function of a shared helper's name
    (a local run(destination, files)) is another function."""
    for match in FUNCTION.finditer(text):
        if match.group(1) == helper:
            param, body = match.group(2), body_at(text, match.end() - 1)
            if param in process_starts(text, body) or any(
                    re.search(r"\b" + re.escape(h) + r"\s*\(\s*" + re.escape(param) + r"\s*[,)]", body) for h in helpers):
                return True
            return False
    return helpers.get(helper, False)


def variable_texts(text, variable):
    """The program-like texts a variable is given in a source."""
    words = []
    for match in re.finditer(r"\b" + re.escape(variable) + r"\s*(?:=(?!=)|\{)", text):
        end = text.find(";", match.end())
        if end >= 0:
            words.extend(m.group(1) for m in LITERAL_ANYWHERE.finditer(text[match.end():end]))
    return words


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

    sources = {}
    for top in ("tests", "bench"):
        for folder, _, files in os.walk(os.path.join(source_dir, top)):
            if "corpus" in folder.split(os.sep):
                continue
            for name in files:
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, source_dir)
                if name.endswith((".cpp", ".h")):
                    sources[rel] = open(path, encoding="utf-8", errors="replace").read()
                elif name.endswith(".sh"):
                    text = open(path, encoding="utf-8", errors="replace").read()
                    for word in shell_commands(text):
                        note(word, rel, False)
                elif name.endswith(".py"):
                    text = open(path, encoding="utf-8", errors="replace").read()
                    for match in PY_SUBPROCESS.finditer(text):
                        note(match.group(1), rel, True)
    helpers = starting_helpers(sources)
    for rel, text in sorted(sources.items()):
        for match in CALL.finditer(text):
            note(match.group(1), rel, True)
        # A helper of one source is called there; a shared one anywhere.
        for helper, shared in helpers.items():
            if shared or re.search(r"\b" + re.escape(helper) + r"\s*\([^;{}()]*\)\s*(?:const\s*)?\{", text):
                for match in re.finditer(r"(?<![\w.>:])" + re.escape(helper) + r"\s*\(\s*" + LITERAL, text):
                    note(match.group(1), rel, True)
                # A helper given a name held in a variable.
                if not starts_its_parameter_here(text, helper, helpers):
                    continue
                for match in re.finditer(r"(?<![\w.>:])" + re.escape(helper) + r"\s*\(\s*([A-Za-z_]\w*)\s*[,)]", text):
                    if match.group(1) not in C_WORDS | {"const", "QString"}:
                        for word in variable_texts(text, match.group(1)):
                            note(word, rel, True)
        for variable in process_starts(text, text):
            for word in variable_texts(text, variable):
                note(word, rel, True)
        for match in COMMAND_LIST.finditer(text):
            note(match.group(1), rel, False)
        for match in SHELL_TEXT.finditer(text):
            for word in shell_commands(match.group(1).replace("\\n", "\n").replace("\\\"", "\"")):
                note(word, rel, False)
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
