#pragma once
// The free helpers of the core library in one include.
#include <libcore/files.h>
#include <libcore/folders.h>
#include <libcore/text.h>
#include <libcore/time_str.h>
