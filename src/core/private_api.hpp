// The mark of the library's private interface: what the programs and modules built with the
// library (the autotallix CLI, autotallix-library, the text recognition module) call in it
// beyond the public headers, so that a process holds one copy of the component and one state.
//
// A marked class or function is exported from libautotallix.so.1 under the version node
// AUTOTALLIX_PRIVATE_<version> (src/automation/libautotallix.map.in), never under the public
// node AUTOTALLIX_1: a program linked to it runs only with the library of its own version, and
// hosts have no business with it. Everything else stays hidden. A program of the project that
// comes to call another part of the core marks that declaration here too.
#pragma once

#if defined(__GNUC__)
#define AUTOTALLIX_PRIVATE_API __attribute__((visibility("default")))
#else
#define AUTOTALLIX_PRIVATE_API
#endif
