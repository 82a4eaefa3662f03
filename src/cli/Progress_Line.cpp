#include "cli/Progress_Line.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Back to the start of the line, and the rest of the line cleared.
const char Line_Start[] = "\r";
const char Line_Clear[] = "\033[K";

// A figure is shown once a phase has gone on this long; earlier ones swing wildly.
const float64 Rate_Settle_Seconds = 0.5;

// Columns a text takes, counting each UTF-8 sequence as one.
size_t Columns_Of(const Text& Value) {
    size_t Count = 0;
    for (char C : Value)
        if ((static_cast<int8u>(C) & 0xC0) != 0x80)
            Count++;
    return Count;
}

// The end of Value that fits in Columns, behind "..." when something was left out; never cut
// inside a UTF-8 sequence.
Text Tail_In(const Text& Value, size_t Columns) {
    if (Columns_Of(Value) <= Columns)
        return Value;
    const size_t Keep = Columns > 3 ? Columns - 3 : 0;
    size_t Pos = Value.size(), Kept = 0;
    while (Pos > 0 && Kept < Keep) {
        Pos--;
        if ((static_cast<int8u>(Value[Pos]) & 0xC0) != 0x80)
            Kept++;
    }
    return Text("...").substr(0, Columns) + Value.substr(Pos);
}

// The start of Value that fits in Columns.
Text Head_In(const Text& Value, size_t Columns) {
    size_t Pos = 0, Count = 0;
    while (Pos < Value.size()) {
        if ((static_cast<int8u>(Value[Pos]) & 0xC0) != 0x80) {
            if (Count == Columns)
                break;
            Count++;
        }
        Pos++;
    }
    return Value.substr(0, Pos);
}

// File names may hold any byte: a control byte must not reach the terminal as one.
Text Printable(const Text& Name) {
    static const char Hex[] = "0123456789ABCDEF";
    Text Result;
    for (char C : Name) {
        const int8u Byte = static_cast<int8u>(C);
        if (Byte < 0x20 || Byte == 0x7F) {
            Result += "\\x";
            Result += Hex[Byte >> 4];
            Result += Hex[Byte & 0xF];
        } else {
            Result += C;
        }
    }
    return Result;
}

Text Number(int64u Value) {
    return Text(std::to_string(Value));
}

// "612 MB/s", "6.1 MB/s": decimal megabytes, one decimal below 10.
Text Speed_Text(float64 BytesPerSecond) {
    const int64u Tenths = static_cast<int64u>(std::llround(BytesPerSecond / 100000.0));
    if (Tenths >= 100)
        return Number((Tenths + 5) / 10) + " MB/s";
    return Number(Tenths / 10) + "." + Number(Tenths % 10) + " MB/s";
}

// "0:12 left", "1:02:03 left".
Text Left_Text(float64 Seconds) {
    const int64u All = static_cast<int64u>(std::ceil(Seconds));
    const int64u Hours = All / 3600, Minutes = All / 60 % 60, Rest = All % 60;
    Text Result =
        Hours ? Number(Hours) + ":" + (Minutes < 10 ? "0" : "") + Number(Minutes) : Number(Minutes);
    return Result + ":" + (Rest < 10 ? "0" : "") + Number(Rest) + " left";
}

size_t Terminal_Columns(int Descriptor) {
    struct winsize Size;
    if (ioctl(Descriptor, TIOCGWINSZ, &Size) == 0 && Size.ws_col > 0)
        return Size.ws_col;
    return 80;
}

int64u Size_Of(const Text& FileName) {
    struct stat Status;
    if (stat(FileName.c_str(), &Status) != 0 || !S_ISREG(Status.st_mode))
        return 0;
    return static_cast<int64u>(Status.st_size);
}
} // namespace

bool Progress_Line_Wanted(int Descriptor, const char* Term) {
    return isatty(Descriptor) && Term && *Term && std::strcmp(Term, "dumb") != 0;
}

//---------------------------------------------------------------------------
// Speed

void Progress_Rate::Sample(const Text& FileName, int64u Size_, float32 Fraction, float64 Seconds) {
    if (FileName != Name || Size_ != Size || Fraction < Last_Fraction) {
        Name = FileName;
        Size = Size_;
        First_Fraction = Fraction;
        First_Seconds = Seconds;
    }
    Last_Fraction = Fraction;
    Last_Seconds = Seconds;
}

float64 Progress_Rate::BytesPerSecond_Get() const {
    const float64 Elapsed = Last_Seconds - First_Seconds;
    if (Elapsed < Rate_Settle_Seconds || Last_Fraction <= First_Fraction || !Size)
        return 0;
    return static_cast<float64>(Last_Fraction - First_Fraction) * static_cast<float64>(Size) /
           Elapsed;
}

float64 Progress_Rate::SecondsLeft_Get() const {
    const float64 Speed = BytesPerSecond_Get();
    if (Speed <= 0)
        return -1;
    const float64 Left = 1.0 - static_cast<float64>(Last_Fraction);
    return Left > 0 ? Left * static_cast<float64>(Size) / Speed : 0;
}

//---------------------------------------------------------------------------
// Text

Text Progress_Line_Text(size_t Number_, size_t Total, const Text& FileName, float32 Fraction,
                        float64 BytesPerSecond, float64 SecondsLeft, size_t Columns) {
    const size_t Budget = Columns > 1 ? Columns - 1 : 0;
    // Appended piece by piece: a literal in front of a temporary trips a false restrict warning
    // of GCC 12 in optimised builds.
    Text Prefix = "[";
    Prefix += Number(Number_);
    Prefix += "/";
    Prefix += Number(Total);
    Prefix += "] ";
    const Text Name = Printable(FileName);

    // Whole percents, rounded down but not by the error of a float (0.45f is 0.4499...).
    int64u Percent = static_cast<int64u>(std::floor(static_cast<float64>(Fraction) * 100 + 0.001));
    if (Percent > 100)
        Percent = 100;
    const Text Percent_Text = Number(Percent) + "%";
    // Right-aligned in four columns, so that the figures after it keep their place.
    Text Tail(Percent_Text.size() < 4 ? 5 - Percent_Text.size() : 1, ' ');
    Tail += Percent_Text;
    const Text Tails[4] = {
        Tail + (BytesPerSecond > 0 ? "  " + Speed_Text(BytesPerSecond) : Text()) +
            (BytesPerSecond > 0 && SecondsLeft >= 0 ? "  " + Left_Text(SecondsLeft) : Text()),
        Tail + (BytesPerSecond > 0 ? "  " + Speed_Text(BytesPerSecond) : Text()),
        Tail,
        Text(),
    };

    // Shorter than this, a name says too little: the figures go first.
    const size_t Name_Least = 16;
    for (const Text& Candidate : Tails) {
        const size_t Taken = Columns_Of(Prefix) + Columns_Of(Candidate);
        if (Taken > Budget)
            continue;
        const size_t Room = Budget - Taken;
        if (Columns_Of(Name) <= Room || Room >= Name_Least)
            return Prefix + Tail_In(Name, Room) + Candidate;
    }
    const size_t Room = Budget > Columns_Of(Prefix) ? Budget - Columns_Of(Prefix) : 0;
    return Head_In(Prefix + Tail_In(Name, Room), Budget);
}

//---------------------------------------------------------------------------
// Drawing thread

Progress_Line::Progress_Line(Core& C_, int Descriptor_) : C(C_), Descriptor(Descriptor_) {
    if (Progress_Line_Wanted(Descriptor, std::getenv("TERM")))
        Started = Run() == Ok;
}

Progress_Line::~Progress_Line() {
    Stop();
}

void Progress_Line::Stop() {
    if (!Started)
        return;
    {
        CriticalSectionLocker Locker(Stop_CS);
        Stop_Flag = true;
    }
    while (!IsExited())
        Sleep(20);
    Started = false;
    if (Drawn && !Broken)
        Write(Text(Line_Start) + Line_Clear);
    Drawn = false;
}

bool Progress_Line::Stop_Requested() {
    CriticalSectionLocker Locker(Stop_CS);
    return Stop_Flag;
}

void Progress_Line::Entry() {
    typedef std::chrono::steady_clock clock;
    const clock::time_point Begin = clock::now();
    clock::time_point Next = Begin + std::chrono::milliseconds(Interval_Milliseconds);
    try {
        // Short naps, so that Stop never waits long for the thread to notice.
        while (!Stop_Requested() && !Broken) {
            const clock::time_point Now = clock::now();
            if (Now < Next) {
                Sleep(20);
                continue;
            }
            Next = Now + std::chrono::milliseconds(Interval_Milliseconds);
            Draw(std::chrono::duration<float64>(Now - Begin).count());
        }
    } catch (...) {
        // Out of memory, say: the run goes on without its progress line.
    }
}

void Progress_Line::Draw(float64 Seconds) {
    const Core::progress_state State = C.Progress_State_Get();
    if (State.FileName.empty())
        return;
    if (State.FileName != Sized_Name) {
        Sized_Name = State.FileName;
        Sized_Bytes = Size_Of(State.FileName);
    }
    Rate.Sample(State.FileName, Sized_Bytes, State.File, Seconds);
    const size_t Number_ = State.Count < State.Total ? State.Count + 1 : State.Total;
    const Text Line = Progress_Line_Text(Number_, State.Total, State.FileName, State.File,
                                         Rate.BytesPerSecond_Get(), Rate.SecondsLeft_Get(),
                                         Terminal_Columns(Descriptor));
    if (Drawn && Line == Shown)
        return;
    if (Write(Text(Line_Start) + Line + Line_Clear)) {
        Drawn = true;
        Shown = Line;
    }
}

bool Progress_Line::Write(const Text& Bytes) {
    size_t Done = 0;
    while (Done < Bytes.size()) {
        const ssize_t Written = write(Descriptor, Bytes.data() + Done, Bytes.size() - Done);
        if (Written < 0 && errno == EINTR)
            continue;
        if (Written <= 0) {
            Broken = true;
            return false;
        }
        Done += static_cast<size_t>(Written);
    }
    return true;
}
