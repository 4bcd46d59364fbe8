"""AutoTallix for Python hosts: the component's C interface through ctypes.

    import autotallix

    scanner = autotallix.TallixClass()
    scanner.on_progress = lambda phase, done, total: print(phase.name, done)
    status = scanner.fnTallixCmd("/srv/scans", "Invoice-0042")
    if status == 0:
        print(scanner.last_pdf)

    autotallix.choose_scanner("test:0", "Automatic Document Feeder")
    autotallix.set_setting("DPI", "3")

A call that cannot run raises autotallix.Error (a RuntimeError) with `number` and
`description`; a scan that fails in an orderly way returns status 1, and `messages` says why.
The scan call releases the interpreter lock, so another thread may call `cancel()` meanwhile;
the progress callback runs on the scanning thread. Ctrl+C during a scan on the main thread
cancels it (the pages so far kept in a PDF) and then raises autotallix.Cancelled, a
KeyboardInterrupt that names the PDF. A progress callback that raises stops the job, and the
scan call raises its exception once the job has ended. The setup dialog (and message boxes,
with "ShowMessages" on) need the main thread.

The library is $AUTOTALLIX_LIBRARY when set, else the one installed with this module.
"""
import ctypes
import enum
import os
import signal
import socket
import threading
from dataclasses import dataclass, field
from typing import Callable, List, Optional

__all__ = ["TallixClass", "Error", "Cancelled", "Message", "Phase", "Scanner", "list_scanners",
           "choose_scanner", "get_setting", "set_setting", "version"]


def _load() -> ctypes.CDLL:
    path = os.environ.get("AUTOTALLIX_LIBRARY")
    if not path:
        from . import _where
        beside = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                               _where.LIBRARY_FROM_MODULE))
        path = beside if os.path.exists(beside) else os.path.basename(_where.LIBRARY_FROM_MODULE)
    return ctypes.CDLL(path)


_lib = _load()
_obj = ctypes.c_void_p
_text = ctypes.c_char_p
_PROGRESS = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int)


class _MessageEntry(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int), ("text", _text), ("detail", _text)]


class _ScannerEntry(ctypes.Structure):
    _fields_ = [("device", _text), ("vendor", _text), ("model", _text), ("type", _text), ("sources", _text)]


def _declare(name, restype, *argtypes):
    function = getattr(_lib, name)
    function.restype = restype
    function.argtypes = list(argtypes)
    return function


_create = _declare("autotallix_create", _obj)
_release = _declare("autotallix_release", None, _obj)
_last_error = _declare("autotallix_last_error", _text, _obj)
_last_pdf = _declare("autotallix_last_pdf", _text, _obj)
_blank_pages_left_out = _declare("autotallix_blank_pages_left_out", ctypes.c_int32, _obj)
_cmd = _declare("autotallix_fnTallixCmd", ctypes.c_int, _obj, _text, _text, ctypes.POINTER(ctypes.c_int16))
_setup = _declare("autotallix_fnTallixSetup", ctypes.c_int, _obj, ctypes.POINTER(ctypes.c_int16))
_set_progress = _declare("autotallix_set_progress", ctypes.c_int, _obj, _PROGRESS, ctypes.c_void_p)
_cancel = _declare("autotallix_cancel", ctypes.c_int, _obj)
_messages = _declare("autotallix_messages", ctypes.c_int, _obj, ctypes.POINTER(ctypes.POINTER(_MessageEntry)),
                     ctypes.POINTER(ctypes.c_int))
_list = _declare("autotallix_list_scanners", ctypes.c_int, _obj, ctypes.POINTER(ctypes.POINTER(_ScannerEntry)),
                 ctypes.POINTER(ctypes.c_int))
_choose = _declare("autotallix_choose_scanner", ctypes.c_int, _obj, _text, _text)
_get_setting = _declare("autotallix_get_setting", ctypes.c_int, _obj, _text, ctypes.POINTER(_text))
_set_setting = _declare("autotallix_set_setting", ctypes.c_int, _obj, _text, _text)
_version = _declare("autotallix_version", _text)
_objects_alive = _declare("autotallix_objects_alive", ctypes.c_int)
_text_properties = {}
for _name in ("strPath", "strFileName", "MyProperty"):
    _text_properties[_name] = (_declare("autotallix_get_" + _name, _text, _obj),
                               _declare("autotallix_set_" + _name, ctypes.c_int, _obj, _text))
_int_properties = {}
for _name in ("UI", "intPeriod"):
    _int_properties[_name] = (_declare("autotallix_get_" + _name, ctypes.c_int16, _obj),
                              _declare("autotallix_set_" + _name, ctypes.c_int, _obj, ctypes.c_int16))


class Error(RuntimeError):
    """A call that could not run: the error's number and description."""

    def __init__(self, number: int, description: str):
        super().__init__("error %d: %s" % (number, description))
        self.number = number
        self.description = description


@dataclass
class Message:
    """One message of a job: its code, the listed text (as the run log has it) and the detail
    for a person ("" when there is none)."""
    code: int
    text: str
    detail: str = ""


class Cancelled(KeyboardInterrupt):
    """Ctrl+C cancelled a scan: the job ended with `status` (1) and kept its pages in `pdf`
    ("" when none was made)."""

    def __init__(self, status: int, pdf: str, messages: List[Message]):
        super().__init__("scan cancelled" + (", pages kept in " + pdf if pdf else ""))
        self.status = status
        self.pdf = pdf
        self.messages = messages


class Phase(enum.IntEnum):
    SCANNING = 0
    CONVERTING = 1
    STAMPING = 2
    RECOGNISING = 3
    FILING = 4


@dataclass
class Scanner:
    device: str
    vendor: str
    model: str
    type: str
    sources: List[str] = field(default_factory=list)


def _encode(value) -> Optional[bytes]:
    if value is None:
        return None
    return str(value).encode()


def _decode(value: Optional[bytes]) -> str:
    return value.decode() if value is not None else ""


def _check(handle, rc: int) -> None:
    if rc != 0:
        raise Error(rc, _decode(_last_error(handle)))


class _InterruptCancels:
    """While a scan runs on the main thread under Python's own Ctrl+C handling, Ctrl+C cancels
    it. The interpreter writes the signal to a wake-up socket, which a helper thread watches:
    the main thread is inside the library then and runs no Python code. A host that handles
    SIGINT itself keeps its handler."""

    def __init__(self, handle):
        self._handle = handle
        self.interrupted = False
        self._active = (threading.current_thread() is threading.main_thread()
                        and signal.getsignal(signal.SIGINT) is signal.default_int_handler)

    def __enter__(self):
        if not self._active:
            return self
        self._reader, self._writer = socket.socketpair()
        self._writer.setblocking(False)
        self._previous_fd = signal.set_wakeup_fd(self._writer.fileno())
        self._previous_handler = signal.signal(signal.SIGINT, self._on_interrupt)
        # Calls the signal breaks into go on, as under the CLI's handler: a scanner driver whose
        # read fails with EINTR would report a device error instead of the cancel.
        signal.siginterrupt(signal.SIGINT, False)
        self._watcher = threading.Thread(target=self._watch, name="autotallix-interrupt", daemon=True)
        self._watcher.start()
        return self

    def _on_interrupt(self, _signum, _frame):
        # Runs on the main thread once it runs Python code again (a progress callback, or the
        # end of the call): the cancel itself came from the watcher.
        self.interrupted = True
        _cancel(self._handle)

    def _watch(self):
        while True:
            try:
                data = self._reader.recv(64)
            except OSError:
                return
            if not data:
                return
            if signal.SIGINT in data:
                self.interrupted = True
                _cancel(self._handle)

    def __exit__(self, *_):
        if not self._active:
            return False
        signal.set_wakeup_fd(self._previous_fd)
        signal.signal(signal.SIGINT, self._previous_handler)
        self._writer.close()
        self._watcher.join()
        self._reader.close()
        return False


class TallixClass:
    """One TallixClass object: the five properties and the two methods."""

    def __init__(self):
        self._handle = _create()
        if not self._handle:
            raise MemoryError("autotallix_create failed")
        self._progress = None  # the ctypes callback, kept alive while registered
        self._on_progress = None
        self._hook_failure = None  # what the progress hook raised during the running job

    def release(self) -> None:
        """Releases the object now (else when it is collected)."""
        handle = self.__dict__.get("_handle")
        if handle:
            _release(handle)
            super().__setattr__("_handle", None)

    def __del__(self):
        self.release()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.release()

    def __getattr__(self, name):
        if name in _text_properties:
            return _decode(_text_properties[name][0](self._handle))
        if name in _int_properties:
            return _int_properties[name][0](self._handle)
        raise AttributeError(name)

    def __setattr__(self, name, value):
        if name in _text_properties:
            _check(self._handle, _text_properties[name][1](self._handle, _encode(value) or b""))
        elif name in _int_properties:
            _check(self._handle, _int_properties[name][1](self._handle, int(value)))
        else:
            super().__setattr__(name, value)

    def fnTallixCmd(self, strPath, strFileName) -> int:
        """Silent scan into strPath/strFileName.pdf; 0 success, 1 failure. None is Null (error 94)."""
        status = ctypes.c_int16(-1)
        path, name = _encode(strPath), _encode(strFileName)
        super().__setattr__("_hook_failure", None)
        with _InterruptCancels(self._handle) as interrupt:
            rc = _cmd(self._handle, path, name, ctypes.byref(status))
        failure = self._hook_failure
        super().__setattr__("_hook_failure", None)
        _check(self._handle, rc)
        if failure is not None:
            raise failure
        if interrupt.interrupted:
            raise Cancelled(status.value, self.last_pdf, self.messages)
        return status.value

    def fnTallixSetup(self) -> int:
        """The setup dialog, modally; 0 when it is closed. Call it from the main thread."""
        status = ctypes.c_int16(-1)
        _check(self._handle, _setup(self._handle, ctypes.byref(status)))
        return status.value

    @property
    def last_pdf(self) -> str:
        """The PDF this object's last job produced, or ""."""
        return _decode(_last_pdf(self._handle))

    @property
    def blank_pages_left_out(self) -> int:
        """How many blank pages this object's last job left out of its PDF ("SkipBlankPages" 1)."""
        return _blank_pages_left_out(self._handle)

    @property
    def messages(self) -> List[Message]:
        """The messages of this object's last job, in order: why a job with status 1 failed."""
        entries = ctypes.POINTER(_MessageEntry)()
        count = ctypes.c_int(0)
        _check(self._handle, _messages(self._handle, ctypes.byref(entries), ctypes.byref(count)))
        return [Message(entries[i].code, _decode(entries[i].text), _decode(entries[i].detail))
                for i in range(count.value)]

    @property
    def last_error(self) -> str:
        """Why the last call failed: an error's description, or after a job with status 1 its
        messages; "" otherwise."""
        return _decode(_last_error(self._handle))

    @property
    def on_progress(self) -> Optional[Callable[[Phase, int, int], None]]:
        return self._on_progress

    @on_progress.setter
    def on_progress(self, hook: Optional[Callable[[Phase, int, int], None]]) -> None:
        """hook(phase, done, total), on the scanning thread; None removes it."""
        if hook is None:
            callback = ctypes.cast(None, _PROGRESS)
        else:
            def callback_function(_context, phase, done, total):
                # A hook that raises stops the job; its exception is raised by the scan call.
                if self._hook_failure is not None:
                    return
                try:
                    hook(Phase(phase), done, total)
                except BaseException as failure:  # noqa: B036 - also KeyboardInterrupt
                    super(TallixClass, self).__setattr__("_hook_failure", failure)
                    _cancel(self._handle)
            callback = _PROGRESS(callback_function)
        _check(self._handle, _set_progress(self._handle, callback, None))
        super().__setattr__("_progress", callback)
        super().__setattr__("_on_progress", hook)

    def cancel(self) -> None:
        """Asks the running job to stop (from any thread): the pages so far are kept in a PDF,
        the status is 1 and nothing is filed."""
        _cancel(self._handle)


def _with_object(call):
    scanner = TallixClass()
    try:
        return call(scanner._handle)
    finally:
        scanner.release()


def list_scanners() -> List[Scanner]:
    """The scanners SANE finds, with their sources."""
    def call(handle):
        entries = ctypes.POINTER(_ScannerEntry)()
        count = ctypes.c_int(0)
        _check(handle, _list(handle, ctypes.byref(entries), ctypes.byref(count)))
        found = []
        for i in range(count.value):
            entry = entries[i]
            sources = _decode(entry.sources)
            found.append(Scanner(_decode(entry.device), _decode(entry.vendor), _decode(entry.model),
                                 _decode(entry.type), sources.split("\n") if sources else []))
        return found
    return _with_object(call)


def choose_scanner(device: str, source: Optional[str] = None) -> None:
    """Chooses the scanner (and its source; None for the device's default) for later scans."""
    _with_object(lambda handle: _check(handle, _choose(handle, _encode(device), _encode(source))))


def get_setting(key: str) -> Optional[str]:
    """The stored text of one of the component's settings, or None when it is not stored."""
    def call(handle):
        value = _text()
        _check(handle, _get_setting(handle, _encode(key), ctypes.byref(value)))
        return None if value.value is None else value.value.decode()
    return _with_object(call)


def set_setting(key: str, value) -> None:
    """Stores one of the component's settings; a value the component could not use raises."""
    _with_object(lambda handle: _check(handle, _set_setting(handle, _encode(key), _encode(value))))


def version() -> str:
    return _decode(_version())


def objects_alive() -> int:
    return _objects_alive()


# The name of earlier releases, kept for their hosts; not exported by "import *", where it would
# hide the built-in.
RuntimeError = Error  # noqa: A001
