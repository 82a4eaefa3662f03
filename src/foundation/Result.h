// What went wrong in one step of reading, saving or undoing a file: a code that the program acts
// on, and the parts of a message, put into words for the user in one place (Result_Text), so
// that no caller composes a message by hand or takes one apart to find out what happened.
#pragma once

#include <memory>
#include <utility>

#include "foundation/Text.h"

class Result {
public:
    enum code_t {
        Ok,
        Invalid,        // not a valid AVI file: "invalid AVI (What)"
        Read_Failed,    // the file could not be read: What, "error during reading" by default
        Unsupported,    // a part of the file this tool does not read: What
        Canceled,       // the run was asked to stop: "canceled"
        Refused,        // a save refused before anything was written
        Write_Failed,   // a save that failed on its way
        In_Use,         // another run holds the file: "File is in use by another process"
        Journal_Left,   // a journal not trusted, left alone: Name and why
        Journal_Stale,  // the journal of a file that changed after the save it records
        Undo_Failed,    // an interrupted save could not be undone
        Not_Ours,       // a file under one of this tool's names that it did not write: Name, why
        In_The_Way,     // the same, found where this tool must write: Name, why
        Digest_Differs, // the digest of the data is not the one the file holds
    };
    // What became of the file, said at the end of the message.
    enum then_t {
        Then_Nothing,
        Then_Kept,                    // the file was left as it was
        Then_Undone_Later,            // the next opening undoes the save
        Then_Power_Undoes,            // saved, but a power failure may undo it
        Then_Power_Old,               // rewritten, but a power failure may bring the old file back
        Then_Not_Saved,               // the file was not saved
        Then_Not_Saved_Until_Removed, // the file is not saved until what is named is removed
    };

    Result() = default;
    explicit Result(code_t Code_, Text What_ = Text(), then_t Then_ = Then_Nothing)
        : Code(Code_), What(std::move(What_)), Then(Then_) {}

    Result& Code_Set(code_t Code_) {
        Code = Code_;
        return *this;
    }
    // The parenthesised reason: the system's error number (0: none), a text, or another result.
    Result& System_Set(int Error) {
        System = Error;
        return *this;
    }
    Result& Why_Set(Text Why_) {
        Why = std::move(Why_);
        return *this;
    }
    Result& Cause_Set(const Result& Cause_) {
        Cause = std::make_shared<const Result>(Cause_);
        return *this;
    }
    Result& Name_Set(Text Name_) {
        Name = std::move(Name_);
        return *this;
    }
    Result& Then_Set(then_t Then_) {
        Then = Then_;
        return *this;
    }

    bool IsOk() const { return Code == Ok; }

    code_t Code = Ok;
    // The statement (for Invalid the detail in its parentheses).
    Text What;
    // The file a message names (a journal, a file in the way).
    Text Name;
    int System = 0;
    Text Why;
    std::shared_ptr<const Result> Cause;
    then_t Then = Then_Nothing;
};

// The one place where a result becomes the user's text.
Text Result_Text(const Result& R);
