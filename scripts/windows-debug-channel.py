#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the library's debugger channel on Windows, under Wine.

    windows-debug-channel.py LINUX_STDERR LINUX_SINK WINE_STDERR WINE_SINK_STDERR

LINUX_STDERR: what the native load host wrote to standard error (the
library's default debug channel there); LINUX_SINK: its standard output with
a sink installed, every message followed by a NUL byte.  WINE_STDERR: Wine's
trace with WINEDEBUG=+debugstr of the same run of pakmora.dll, one
OutputDebugStringA line per call; WINE_SINK_STDERR: the trace of the run with
the sink installed, which must hold no OutputDebugStringA call.

The calls seen under Wine must be the sink's messages one for one, each
whole, and together byte for byte what Linux wrote to standard error.
"""
import re
import sys

CALL = re.compile(rb'^[0-9a-f]+:[a-z]+:debugstr:OutputDebugStringA (.*)$')
ESCAPES = {ord('n'): 10, ord('r'): 13, ord('t'): 9, ord('"'): 34, ord('\\'): 92}


def unquote(text):
    """Wine's quoted form of a text (debugstr_a) back to its bytes."""
    if len(text) < 2 or text[:1] != b'"' or text[-1:] != b'"':
        raise ValueError('not a whole quoted text (cut short?): %r' % text)
    body, out, i = text[1:-1], bytearray(), 0
    while i < len(body):
        c = body[i]
        if c != 92:
            out.append(c)
            i += 1
        elif body[i + 1] in ESCAPES:
            out.append(ESCAPES[body[i + 1]])
            i += 2
        elif body[i + 1] == ord('x'):
            out.append(int(body[i + 2:i + 4], 16))
            i += 4
        else:  # octal
            j = i + 1
            while j < len(body) and j < i + 4 and 48 <= body[j] <= 55:
                j += 1
            out.append(int(body[i + 1:j], 8))
            i = j
    return bytes(out)


def calls(path):
    with open(path, 'rb') as f:
        return [unquote(m.group(1)) for m in map(CALL.match, f.read().splitlines()) if m]


def main():
    linux_err, linux_sink, wine_err, wine_sink_err = sys.argv[1:5]
    with open(linux_err, 'rb') as f:
        native = f.read()
    with open(linux_sink, 'rb') as f:
        messages = f.read().split(b'\0')[:-1]
    sent = calls(wine_err)
    problems = []
    if b''.join(messages) != native:
        problems.append('the native sink and standard error disagree')
    if sent != messages:
        problems.append('%d OutputDebugStringA calls, %d messages' % (len(sent), len(messages)))
        for i, (a, b) in enumerate(zip(sent, messages)):
            if a != b:
                problems.append('call %d: %r, expected %r' % (i, a, b))
                break
    leaked = calls(wine_sink_err)
    if leaked:
        problems.append('%d OutputDebugStringA calls with a sink installed' % len(leaked))
    for p in problems:
        print('debug channel: ' + p)
    if not problems:
        print('debug channel: %d messages, one call each, byte for byte' % len(messages))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
