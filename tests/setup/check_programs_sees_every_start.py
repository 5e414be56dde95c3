#!/usr/bin/env python3
"""scripts/check-test-programs.py over a small source tree that starts a
program in each way the tests do: each must be reported missing (none is
installed), and a text given to something else than a process must not."""

import os
import subprocess
import sys
import tempfile

SOURCE = r'''
namespace {
bool run_tool(const QString &program, const QStringList &args, QString *out = nullptr)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(1000);
}
bool run_twice(const QString &tool, int n) { return run_tool(tool, {}) && n; }
}
void each_way()
{
    QProcess direct;
    direct.start(QStringLiteral("absentprog-direct"), {});
    run_tool(QStringLiteral("absentprog-helper"), {"-v"});
    run_twice("absentprog-chain", 2);
    const QString kept = QStringLiteral("absentprog-helper-variable");
    run_tool(kept, {});
    QProcess held;
    const QString tool = fast ? QStringLiteral("absentprog-variable") : QStringLiteral("absentprog-other");
    held.start(tool, {});
    auto *made = new QProcess;
    QString name = "absentprog-pointer";
    made->start(name);
    Task task;
    const QString day = "absentword-not-a-process";
    task.start(day);
}
'''

# A shared helper (tests/support) used from another source, and a source's own
# function of the same name that starts nothing.
SHARED = r'''
inline bool fetch(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(1000);
}
'''

OTHER = r'''
struct Copied { int errors = 0; };
Copied fetch(const QString &destination, int files) { return Copied{files}; }
void other_ways()
{
    const QString target = QStringLiteral("absentword-destination");
    fetch(target, 2);
}
'''

USER = r'''
void shared_ways()
{
    fetch(QStringLiteral("absentprog-shared"), {});
    const QString name = QStringLiteral("absentprog-shared-variable");
    fetch(name, {"-q"});
}
'''

EXPECTED = ["absentprog-shared", "absentprog-shared-variable", "absentprog-direct", "absentprog-helper", "absentprog-chain", "absentprog-helper-variable",
            "absentprog-variable",
            "absentprog-other", "absentprog-pointer"]


def main(argv):
    script = argv[1]
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "tests", "x"))
        os.makedirs(os.path.join(root, "scripts"))
        os.makedirs(os.path.join(root, "tests", "support"))
        for rel, text in (("x/tst_x.cpp", SOURCE), ("support/Fetch.h", SHARED), ("x/tst_other.cpp", OTHER),
                          ("x/tst_user.cpp", USER)):
            with open(os.path.join(root, "tests", rel), "w") as f:
                f.write(text)
        with open(os.path.join(root, "scripts", "install-deps.sh"), "w") as f:
            f.write("packages=(\n  coreutils\n)\n")
        run = subprocess.run([sys.executable, script, root], capture_output=True, text=True)
    missing = [line.split()[1] for line in run.stdout.splitlines() if line.startswith("MISSING ")]
    faults = [f"not seen: {name}" for name in EXPECTED if name not in missing]
    faults += [f"taken for a program: {name}" for name in missing if name not in EXPECTED]
    if run.returncode != 1:
        faults.append(f"exit code {run.returncode}, not 1")
    for fault in faults:
        print(fault)
    if faults:
        print(run.stdout + run.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
