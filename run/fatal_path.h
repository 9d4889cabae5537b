// The fatal path's error window and the critical-error handler.
#pragma once
#include "state/errors.h"

// Builds the error window's message and last line, widens the window to its
// longest line and opens it; returns the code. Code 0 only resets the width to 0.
ErrorCode error_window_show(ErrorCode code, const char* text = nullptr);
// Closes the error window when it is open.
void error_window_close();

// Sets the DOS critical-error vector to the handler that fails every critical
// error (on), or puts back the vector found at start (off, when one was saved).
void critical_error_handler_install(bool on);
