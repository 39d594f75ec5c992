"""Child processes that end when the process that started them dies, however it dies.

A harness or benchmark killed from outside (a ctest time limit's SIGKILL, a cancelled job) runs no
clean-up of its own; the program, servers and probes it started would live on, and a program left
behind connects to the next JACK server of the same name. Every long-lived child of the harnesses
and drivers starts through popen() here: the kernel sends it `death_signal` once its parent dies.

    from children import popen
    xvfb = popen(["Xvfb", ...], death_signal=signal.SIGTERM)    # a server: ends in order
    app = popen([program], ...)                                   # SIGKILL by default

The kernel watches the thread that forked, not the process: popen() refuses other threads than
the main one, which lives as long as the process.
"""
import ctypes
import os
import signal
import subprocess
import threading

_PR_SET_PDEATHSIG = 1
# Looked up before any fork: the child only calls it.
_prctl = ctypes.CDLL(None, use_errno=True).prctl
_prctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
_prctl.restype = ctypes.c_int


def popen(command, death_signal=signal.SIGKILL, **options):
    """subprocess.Popen(command, **options), the child set to receive death_signal when this
    process dies."""
    if threading.current_thread() is not threading.main_thread():
        raise RuntimeError("children.popen from a thread that may end before its process")
    parent = os.getpid()
    number = int(death_signal)

    def tie_to_parent():
        # Runs in the child between fork and exec: no imports, nothing that takes a lock.
        if _prctl(_PR_SET_PDEATHSIG, number, 0, 0, 0) != 0:
            os._exit(125)
        # A parent that died before the line above sent nothing: end now instead.
        if os.getppid() != parent:
            os._exit(125)

    return subprocess.Popen(command, preexec_fn=tie_to_parent, **options)
