#!/usr/bin/env python3
"""Runs a Windows test program under Wine beside the Linux dev service.

The end-to-end tests of the Windows build talk to the same dev service as Linux's,
built for Linux, over loopback: this starts it, hands its address to the program as
OLINK_DEVSERVICE_BASE, runs the program to its end and stops the service. ctest uses
it as the test program's emulator, so each test gets a service of its own.

    with_dev_service.py DEVSERVICE WINE_RUN PROGRAM [ARGUMENTS...]
"""
import os
import subprocess
import sys
import threading

PREFIX = "listening on "


def forward(stream):
    """Passes the service's later lines on, so a failing test shows them."""
    for line in stream:
        sys.stderr.write("dev service: " + line)


def main(devservice, wine_run, program, arguments):
    service = subprocess.Popen([devservice], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    try:
        first = service.stdout.readline()
        if not first.startswith(PREFIX):
            sys.stderr.write("the dev service did not start: %r\n" % first)
            return 1
        threading.Thread(target=forward, args=(service.stdout,), daemon=True).start()
        env = dict(os.environ, OLINK_DEVSERVICE_BASE=first[len(PREFIX):].strip())
        return subprocess.call([wine_run, program] + arguments, env=env)
    finally:
        service.terminate()
        service.wait()


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]))
