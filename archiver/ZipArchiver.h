// The zip archiver component: the one header a user of the component includes.
//
// TZipArchiver creates, opens and adds to zip archives (ZABaseArchiver.h); its
// failures are EZAException (ZAExcept.h: what() is the full message,
// NativeError() the code) or, for the zlib calls, ECompressionError /
// EDecompressionError (ZAZlib.h), all derived from std::exception.  Default
// dialogs go through the provider of ZADialogs.h.
#pragma once

#include "archiver/ZABaseArchiver.h"
#include "archiver/ZADialogs.h"
#include "archiver/ZAEvents.h"
#include "archiver/ZAExcept.h"
#include "archiver/ZAOptions.h"
#include "archiver/ZATypes.h"
#include "archiver/ZAZlib.h"
#include "platform/Streams.h"
