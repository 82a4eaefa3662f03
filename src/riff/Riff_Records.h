// What a file says about itself, as read and as edited: the metadata chunks as texts, the stream
// headers and formats, the main header, which lists are present, and where the first frame is.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "foundation/Lists.h"
#include "foundation/Types.h"

class Riff_MD5;

struct Riff_Records {
    struct chunk_strings {
        std::map<Text, Text> Strings;
        std::map<Text, TextList> Histories;
    };
    struct avih_info {
        int32u TotalFrames = 0;
        int32u MicroSecPerFrame = 0;
    };
    struct stream_header {
        int32u fccType = 0;
        int32u Scale = 0;
        int32u Rate = 0;
        int32u Length = 0; // in units of Scale / Rate seconds
    };
    struct stream_format {
        stream_format();
        ~stream_format();
        stream_format(stream_format&&) noexcept;
        stream_format& operator=(stream_format&&) noexcept;

        int32u Width = 0;
        int32u Height = 0;
        int16u BitCount = 0;
        int32u Compression = 0;
        int32u SizeImage = 0;
        int16u FormatTag = 0;
        int16u Channels = 0;
        int32u SamplesPerSec = 0;
        int32u AvgBytesPerSec = 0;
        int16u BitsPerSample = 0;
        std::unique_ptr<Riff_MD5> MD5;
    };

    bool AVI__Present = false;
    bool hdrl_Present = false;
    std::unique_ptr<avih_info> avih_Info;
    bool dmlh_Present = false;
    std::vector<stream_header> Stream_Headers;
    std::vector<stream_format> Stream_Formats;
    bool movi_Present = false;
    std::unique_ptr<chunk_strings> Tdat;
    std::unique_ptr<chunk_strings> INFO;
    std::unique_ptr<chunk_strings> XMP;
    std::unique_ptr<chunk_strings> aXML;
    std::unique_ptr<chunk_strings> iXML;
    std::unique_ptr<chunk_strings> MD5Stored;
    std::unique_ptr<chunk_strings> MD5Generated;
    // Ids of the chunks read but not understood, for the report.
    std::set<int32u> Unprocessed_Chunks;
    // A missing padding byte was accepted: a save adds it.
    bool NoPadding_IsCorrected = false;
    // The first data chunk of "movi": its offset from the list content, position and size,
    // Riff_Unknown while none was read.
    int64u FirstFrame_Offset = static_cast<int64u>(-1);
    int64u FirstFrame_Position = static_cast<int64u>(-1);
    int64u FirstFrame_Size = static_cast<int64u>(-1);
    // The first "rec " list of "movi": its header position and its content size.
    int64u FirstRecord_Position = static_cast<int64u>(-1);
    int64u FirstRecord_Size = static_cast<int64u>(-1);
};
