// The progress line of a long run on a terminal: "[3/120] tape_0042.avi  45%  612 MB/s  0:12
// left" on standard error, redrawn in place a few times a second by a thread of its own and
// erased before anything else is printed. Nothing is drawn when standard error is not a terminal
// or the terminal cannot erase a line, so what the tool prints elsewhere never changes.
#pragma once

#include "core/Core.h"
#include "foundation/Thread.h"

// Whether the line may be drawn on Descriptor: a terminal, and TERM names one that knows how to
// erase a line (not "dumb", not unset).
bool Progress_Line_Wanted(int Descriptor, const char* Term);

// The speed of the current file's work, from the samples the drawing thread takes. The work of
// one file goes through phases (reading, copying, reading again) that each start over from 0;
// a phase is measured from its first sample, so a new file or a fraction that goes back starts a
// new measure.
class Progress_Rate {
public:
    // FileName and its size in bytes, how far its current phase is (0 to 1), and the time of
    // the sample in seconds from any fixed origin.
    void Sample(const Text& FileName, int64u Size, float32 Fraction, float64 Seconds);
    // Bytes per second of the current phase; 0 while too little time or work has gone by for a
    // figure to mean anything.
    float64 BytesPerSecond_Get() const;
    // Seconds until the current phase is done at that speed; negative when unknown.
    float64 SecondsLeft_Get() const;

private:
    Text Name;
    int64u Size = 0;
    float32 First_Fraction = 0;
    float64 First_Seconds = 0;
    float32 Last_Fraction = 0;
    float64 Last_Seconds = 0;
};

// The text of the line for file Number of Total, fitted into Columns (one column is left free,
// so that a terminal never wraps it): the name loses its beginning first, then the speed and the
// time left go. Control bytes of the name are shown as \xHH. BytesPerSecond 0 leaves out the
// speed and the time left; a negative SecondsLeft leaves out the time left.
Text Progress_Line_Text(size_t Number, size_t Total, const Text& FileName, float32 Fraction,
                        float64 BytesPerSecond, float64 SecondsLeft, size_t Columns);

class Progress_Line final : public Thread {
public:
    // Starts drawing on Descriptor when Progress_Line_Wanted allows it; otherwise does nothing.
    Progress_Line(Core& C, int Descriptor);
    ~Progress_Line() override;
    Progress_Line(const Progress_Line&) = delete;
    Progress_Line& operator=(const Progress_Line&) = delete;

    // Waits for the drawing thread to end and erases the line; the terminal is then as it was.
    // Call it before anything else is printed.
    void Stop();

    // Between two looks at the progress, and before the first one: shorter runs show nothing.
    static constexpr unsigned Interval_Milliseconds = 250;

private:
    void Entry() override;
    bool Stop_Requested();
    void Draw(float64 Seconds);
    bool Write(const Text& Bytes);

    Core& C;
    const int Descriptor;
    bool Started = false;
    CriticalSection Stop_CS;
    bool Stop_Flag = false; // under Stop_CS
    // The drawing thread's own; read by Stop once the thread has ended.
    bool Drawn = false;
    bool Broken = false; // a write failed: the terminal is gone
    Text Shown;
    Text Sized_Name;
    int64u Sized_Bytes = 0;
    Progress_Rate Rate;
};
