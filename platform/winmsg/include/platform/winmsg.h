// Window handles and per-thread message queues.
//
// A "window" here is only what the library and program code rely on: a validated 32-bit
// handle with a window procedure, owned by the thread that created it, to which messages
// are posted from any thread and on whose owner thread they are dispatched. There is
// nothing to draw. Each thread that uses windows gets a queue; a queue exposes an eventfd
// that is readable while messages wait, so a Qt event loop (one QSocketNotifier) or poll()
// can pump it with ProcessPendingMessages().
//
// Handles are table ids with a generation, never pointers: a handle of a destroyed window
// stays refused even after its table slot has been reused.
#pragma once

#include "platform/clock.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tunedeck::winmsg {

using HWND = uint32_t; // 0 = no window
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

// Messages this layer itself knows about.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002; // sent to a window by DestroyWindow, before it goes
constexpr UINT WM_CLOSE = 0x0010;   // DefWindowProc answers it by destroying the window
constexpr UINT WM_QUIT = 0x0012;    // makes GetMessage return false
constexpr UINT WM_USER = 0x0400;

// Error codes left by a failing call (GetLastError), with the system's numbers so that
// callers which hand "the system error" on report the familiar values.
constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_NO_MORE_USER_HANDLES = 1158;
constexpr uint32_t ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr uint32_t ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr uint32_t ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr uint32_t ERROR_CLASS_DOES_NOT_EXIST = 1411;
constexpr uint32_t ERROR_CLASS_HAS_WINDOWS = 1412;
constexpr uint32_t ERROR_INVALID_THREAD_ID = 1444;
constexpr uint32_t ERROR_NOT_ENOUGH_QUOTA = 1816;

// A queue holds at most this many posted messages; a post beyond it fails
// (ERROR_NOT_ENOUGH_QUOTA) instead of letting a thread that stopped pumping grow without end.
constexpr size_t kMaxPostedMessages = 10000;

struct MSG {
    HWND hwnd = 0; // 0 for a thread message
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// The calling thread's last error (per thread, set by failing calls).
uint32_t GetLastError();
void SetLastError(uint32_t code);

// The calling thread's id as the windows record it (the kernel thread id).
uint32_t GetCurrentThreadId();

// --- Window classes -----------------------------------------------------------------
// Class names compare without regard to ASCII case. A class lives until UnregisterClass,
// which is refused while windows of it exist.
bool RegisterClass(std::string_view className, WNDPROC defaultProc);
bool UnregisterClass(std::string_view className);

// --- Windows --------------------------------------------------------------------------
// Creates a window of a registered class on the calling thread (which becomes its owner)
// with the class's window procedure. Returns 0 on failure.
HWND CreateWindow(std::string_view className, std::string_view title, LPARAM userData = 0);
// Only the owner thread may destroy a window. WM_DESTROY is sent to it first; then the
// handle is invalid and messages still queued for it are dropped (a SendMessage waiting on
// it returns 0 with ERROR_INVALID_WINDOW_HANDLE).
bool DestroyWindow(HWND hwnd);
bool IsWindow(HWND hwnd);
// Owner thread's id, 0 (and ERROR_INVALID_WINDOW_HANDLE) for no window.
uint32_t GetWindowThreadId(HWND hwnd);
std::string GetWindowText(HWND hwnd);
std::string GetClassName(HWND hwnd);

// Per-window user data (the value given to CreateWindow at first). Set returns the old one.
LPARAM GetWindowUserData(HWND hwnd);
LPARAM SetWindowUserData(HWND hwnd, LPARAM data);

// --- Subclassing ----------------------------------------------------------------------
// Replaces the window procedure and returns the one it replaced (null on failure). The new
// procedure passes what it does not handle on with CallWindowProc(oldProc, ...).
WNDPROC SetWindowProc(HWND hwnd, WNDPROC newProc);
WNDPROC GetWindowProc(HWND hwnd);
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Default processing: WM_CLOSE destroys the window; everything else returns 0.
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// --- Sending and posting --------------------------------------------------------------
// Queues the message on the owner thread's queue and returns at once. False (with the
// last error) when the window does not exist, its thread is gone or the queue is full.
// Messages from one thread arrive in the order they were posted.
bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// A message for the thread itself (hwnd 0 when retrieved); false for an unknown thread.
bool PostThreadMessage(uint32_t threadId, UINT msg, WPARAM wParam, LPARAM lParam);
// Posts WM_QUIT with the exit code to the calling thread.
void PostQuitMessage(int exitCode);
// On the owner thread: calls the window procedure directly. From another thread: queues the
// message ahead of posted ones and waits until the owner thread has handled it; while it
// waits, messages sent to the caller's own thread are handled, so two threads sending to
// each other do not deadlock. Returns the procedure's result, or 0 with the last error when
// the window is invalid or is destroyed (or its thread ends) before handling the message.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// --- The calling thread's queue -------------------------------------------------------
// Waits for a posted message, handling sent messages meanwhile. Returns false for WM_QUIT.
bool GetMessage(MSG& msg);
// Handles pending sent messages, then takes (or, with remove = false, only looks at) the
// first posted message. False when none is queued.
bool PeekMessage(MSG& msg, bool remove = true);
// Calls the window procedure of msg.hwnd; thread messages are not dispatched (0).
LRESULT DispatchMessage(const MSG& msg);
// The "let pending messages run" pump: handles sent messages and dispatches the posted
// messages that were queued when it was called (not those posted meanwhile, so a handler
// that posts again cannot keep it running), then returns how many it dispatched. A WM_QUIT
// stays queued for the thread's GetMessage loop.
size_t ProcessPendingMessages();
// True while the calling thread's queue holds a posted or sent message.
bool HasPendingMessages();
// Waits until the calling thread's queue holds a message or the deadline passes on its
// clock. True when a message waits. Handles nothing itself.
bool WaitMessage(const clock::Deadline& deadline);
// The eventfd of the calling thread's queue: readable exactly while messages wait. Owned by
// the queue (do not close or read it); valid until the thread ends.
int queueFd();

} // namespace tunedeck::winmsg
