# SPDX-License-Identifier: MIT
"""The exceptions of pakmora: Error, and one subclass per status of the library."""

from __future__ import annotations

from . import _pakmora


class Error(Exception):
    """A failure of the library.

    status is the library's status (a negative number), name its short name
    ("open", "not_pack", ...); str(error) is the message naming what failed.
    Each status has a subclass (OpenError, NotPackError, ...), so a caller
    can catch the ones it handles.
    """

    status: int = 0

    def __init__(self, message: str, status: int | None = None) -> None:
        super().__init__(message)
        if status is not None:
            self.status = status
        self.message = message

    @property
    def name(self) -> str:
        """The status's short name."""
        return _pakmora.status_name(self.status)

    def __str__(self) -> str:
        return self.message


class OpenError(Error):
    """A file cannot be opened (or the output is the input)."""

    status = -1


class NotPackError(Error):
    """The input is not a pack, or a pack cut short."""

    status = -2


class ArgumentError(Error):
    """An argument the library needs was not given."""

    status = -3


class OutOfMemoryError(Error):
    """Memory could not be had."""

    status = -4


class ReadError(Error):
    """A read or seek of the input failed or came short."""

    status = -5


class WriteError(Error):
    """A write, seek or close of the output failed."""

    status = -6


class TooLongError(Error):
    """An entry length needs more than 24 bits."""

    status = -7


class MagicError(Error):
    """A tiled picture's magic is unknown."""

    status = -8


class MalformedError(Error):
    """A stored picture breaks the format."""

    status = -9


class CompressError(Error):
    """The compressor failed."""

    status = -10


class NoEntryError(Error, KeyError, IndexError):
    """No entry of that name or index (also a KeyError and an IndexError)."""

    status = -12


class RegionError(Error):
    """A rectangle outside the picture."""

    status = -13


class JpegError(Error):
    """The entry is a JPEG block: it has no pixels."""

    status = -14


class StoppedError(Error):
    """The job was stopped by its progress callable."""

    status = -15


class BuildError(Error):
    """The builder could not make the pack: a picture cannot be read or
    stored, or an output cannot be written.  status 1 (the command line's
    exit status for it)."""

    status = 1

    @property
    def name(self) -> str:
        return "build"


class ManifestError(BuildError):
    """The manifest or a setting is wrong: an unknown key, a bad value or
    pattern, a pattern that matches nothing, a missing file, names that
    collide once cut to 8 bytes.  status 2."""

    status = 2

    @property
    def name(self) -> str:
        return "manifest"


_BY_STATUS = {
    cls.status: cls
    for cls in (
        OpenError,
        NotPackError,
        ArgumentError,
        OutOfMemoryError,
        ReadError,
        WriteError,
        TooLongError,
        MagicError,
        MalformedError,
        CompressError,
        NoEntryError,
        RegionError,
        JpegError,
        StoppedError,
    )
}


def error_for(status: int, message: str) -> Error:
    """The exception for a status of the library, with its message."""
    cls = _BY_STATUS.get(status)
    return cls(message) if cls else Error(message, status)
