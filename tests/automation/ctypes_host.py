"""A host in Python through ctypes: the library's C interface is callable as it is."""
import ctypes
import sys

lib = ctypes.CDLL(sys.argv[1])
lib.autotallix_create.restype = ctypes.c_void_p
lib.autotallix_release.argtypes = [ctypes.c_void_p]
lib.autotallix_set_MyProperty.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
lib.autotallix_get_MyProperty.argtypes = [ctypes.c_void_p]
lib.autotallix_get_MyProperty.restype = ctypes.c_char_p
lib.autotallix_fnTallixCmd.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p,
                                       ctypes.POINTER(ctypes.c_int16)]
lib.autotallix_last_error.argtypes = [ctypes.c_void_p]
lib.autotallix_last_error.restype = ctypes.c_char_p
lib.autotallix_get_UI.argtypes = [ctypes.c_void_p]
lib.autotallix_get_UI.restype = ctypes.c_int16

scanner = lib.autotallix_create()
assert lib.autotallix_set_MyProperty(scanner, "ünïcode".encode()) == 0
assert lib.autotallix_get_MyProperty(scanner).decode() == "ünïcode"
status = ctypes.c_int16(-1)
rc = lib.autotallix_fnTallixCmd(scanner, sys.argv[2].encode(), b"Doc", ctypes.byref(status))
assert rc == 0 and status.value == 1, (rc, status.value, lib.autotallix_last_error(scanner))
assert lib.autotallix_get_UI(scanner) == 1
lib.autotallix_release(scanner)
assert lib.autotallix_objects_alive() == 0
print("ok")
