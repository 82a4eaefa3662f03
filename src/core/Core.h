// The batch engine: run options, the set of files, the run logs and the open sequence.
#pragma once

#include <map>

#include "foundation/File.h"
#include "foundation/Lists.h"
#include "foundation/Thread.h"

class Core : public Thread {
public:
    // One record per file of the set.
    struct handler {
        std::map<Text, Text> In_Core; // field name -> value to write into this file
        bool In_Core_Remove = false;
        bool In__PMX_Remove = false;
        bool In__PMX_XML = false;
        Text In__PMX_File;
        bool In_aXML_Remove = false;
        bool In_aXML_XML = false;
        Text In_aXML_File;
        bool In_iXML_Remove = false;
        bool In_iXML_XML = false;
        Text In_iXML_File;
    };

    Core();
    ~Core() override;

    // Open sequence
    void Menu_File_Open_Files_Begin();
    size_t Menu_File_Open_Files_Continue(const Text& name);
    size_t Menu_File_Open_Files_Open_Get();
    size_t Menu_File_Open_Files_Finish();

    // Command-line field values, for every file of the run
    bool In_Core_Add(const Text& field, const Text& value);

    // Logs
    void StdOut(const Text& text);
    void StdErr(const Text& text);

    // Options, set by the command line before any file is touched
    bool Avi2Avix_Reject = false;
    bool Overwrite_Reject = false;
    bool NoPadding_Accept = false;
    bool Errors_Continue = false;
    bool Append = false;
    bool MD5_Generate = false;
    bool MD5_Verify = false;
    bool MD5_Embed = false;
    bool MD5_Embed_Overwrite = false;
    bool Simulate = false;
    bool Out_Tech_cout = false;
    Text Out_Tech_File;
    bool In_Core_Remove = false;
    bool Out_Core_cout = false;
    Text Out_Core_File;
    bool Out_Core_XML = false;
    bool Out_Trace_cout = false;
    Text In__PMX_File;
    bool In__PMX_XML = false;
    bool In__PMX_Remove = false;
    bool Out__PMX_XML = false;
    Text In_aXML_File;
    bool In_aXML_XML = false;
    bool In_aXML_Remove = false;
    bool Out_aXML_XML = false;
    Text In_iXML_File;
    bool In_iXML_XML = false;
    bool In_iXML_Remove = false;
    bool Out_iXML_XML = false;
    bool Batch = false;
    bool Verbose = false;

    // File set, in byte order of the names
    std::map<Text, handler> Handlers;
    handler Defaults;

    // Logs: everything, information lines only, error lines only
    Text Text_stdall;
    Text Text_stdout;
    Text Text_stderr;
    bool Text_stderr_Updated = false;

private:
    Text TimeStamp() const;
};
