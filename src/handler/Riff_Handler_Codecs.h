// Readable forms of the technical values: codec names of compression codes and format tags,
// and the duration text.
#pragma once

#include "foundation/Lists.h"
#include "foundation/Text.h"
#include "foundation/Types.h"

struct Riff_Handler_Codecs {
    // "HH:MM:SS.mmm"; more hour digits past 99 hours, a leading "-" when negative.
    static Text Duration_Duration3(int64s milliseconds);

    // Format name of a video compression code (first character in the most significant byte);
    // empty when the code is unknown or its line names no format.
    static Text Format_FromCodecID_Video(int32u code);
    // Format name of an audio format tag; empty when the tag is unknown or names no format.
    static Text Format_FromCodecID_Audio(int16u tag);

    // Fill a map from the built-in tables: one entry per line "key;format name".
    static void Config_CodecID_Video_Riff(InfoMap& map);
    static void Config_CodecID_Audio_Riff(InfoMap& map);
    // The same tables as text: lines "key;format name" separated by line feeds.
    static const char* Table_Video_Riff();
    static const char* Table_Audio_Riff();
};
