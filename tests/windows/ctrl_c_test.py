#!/usr/bin/env python3
"""Ctrl+C typed on a terminal reaches the program's interrupt watch under Wine.

Wine's console cannot send Ctrl+C or Ctrl+Break from one program to another
(GenerateConsoleCtrlEvent fails), but it turns a ^C typed on the terminal it runs on
into the console's Ctrl+C. So this runs the platform test program's
ProcessHelper.WatchForInterrupts on a pseudo-terminal, types ^C once it watches, and
expects it to say it was interrupted and end with status 0.

    ctrl_c_test.py WINE_RUN TEST_EXE
"""
import os
import pty
import re
import select
import sys
import time

ESCAPES = re.compile(rb"\x1b\[[0-9;?]*[a-zA-Z]")


def main(wine_run, test_exe):
    pid, terminal = pty.fork()
    if pid == 0:
        os.environ["OLINK_PROCESS_HELPER"] = "1"
        os.execv(wine_run, [wine_run, test_exe, "--gtest_filter=ProcessHelper.WatchForInterrupts"])
    seen = b""

    def wait_for(text, seconds):
        nonlocal seen
        end = time.monotonic() + seconds
        # Wine's console draws each character with cursor escapes around it.
        while text not in ESCAPES.sub(b"", seen) and time.monotonic() < end:
            ready, _, _ = select.select([terminal], [], [], 0.5)
            if ready:
                try:
                    seen += os.read(terminal, 4096)
                except OSError:  # the program ended and closed the terminal
                    break
        return text in ESCAPES.sub(b"", seen)

    ok = wait_for(b"watching", 120)
    if ok:
        os.write(terminal, b"\x03")
        ok = wait_for(b"interrupted", 60)
    if not ok:
        os.kill(pid, 9)
    _, status = os.waitpid(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if not ok or code != 0:
        sys.stdout.write(ESCAPES.sub(b"", seen).decode(errors="replace"))
        print(f"\nCtrl+C did not reach the interrupt watch (exit status {code})")
        return 1
    print("Ctrl+C reached the interrupt watch")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
