#pragma once
// The plain C interface of the settings editor's resource library
// (libsetlorn.so): the numbered texts of the remote settings editor's sheets,
// pages and dialogs. The editor loads it by name when it is loaded and takes
// every text from it. Every export may be called from any thread; unknown
// numbers are answered with 0 and an empty result.

#include "platform/types.h"

#define SETLORN_API extern "C" __attribute__((visibility("default")))

// Copies string `id` into buffer (at most size - 1 characters and a
// terminator); the characters copied, 0 when there is no such string.
SETLORN_API int setLoadString(UINT id, char* buffer, int size);
// The caption of dialog `dialog` (a page's tab title), copied the same way.
SETLORN_API int setLoadDialogCaption(UINT dialog, char* buffer, int size);

using SetLoadStringFn = int (*)(UINT, char*, int);
using SetLoadDialogCaptionFn = int (*)(UINT, char*, int);
