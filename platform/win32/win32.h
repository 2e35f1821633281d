// The one header through which the system reaches the operating system.
//
// On Windows it is the real API. Elsewhere it declares the project's own implementation of the
// subset the system uses, under the same names, types, constant values and error numbers, so
// that the code above this layer never needs to know which of the two it is built against.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <process.h>
#include <mmsystem.h>
#include <stdlib.h>
#else
#include "platform/win32/posix/types.h"
#if __has_include("platform/win32/posix/files.h")
#include "platform/win32/posix/files.h"
#endif
#if __has_include("platform/win32/posix/text.h")
#include "platform/win32/posix/text.h"
#endif
#if __has_include("platform/win32/posix/time.h")
#include "platform/win32/posix/time.h"
#endif
#if __has_include("platform/win32/posix/mapping.h")
#include "platform/win32/posix/mapping.h"
#endif
#if __has_include("platform/win32/posix/sync.h")
#include "platform/win32/posix/sync.h"
#endif
#if __has_include("platform/win32/posix/thread.h")
#include "platform/win32/posix/thread.h"
#endif
#if __has_include("platform/win32/posix/notify.h")
#include "platform/win32/posix/notify.h"
#endif
#if __has_include("platform/win32/posix/crt.h")
#include "platform/win32/posix/crt.h"
#endif
#if __has_include("platform/win32/posix/console.h")
#include "platform/win32/posix/console.h"
#endif
#endif
