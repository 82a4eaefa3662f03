// Command-line options: each argument becomes a Core switch, a field value or a file name.
#pragma once

#include "core/Core.h"

// Results of Parse and of the CL_ handlers.
const int Parse_Option = -2;   // an option, applied
const int Parse_FileName = -1; // not an option: a file name
// 0 or more: stop at once with that exit status.

const int Exit_Success = 0;
const int Exit_Failure = 1;
const int Exit_UnknownOption = 2;

extern TextList In_Core_Files; // Core documents named by --in-core=, in order

// Option names are case-insensitive: lower-cases the part before the first "=".
Text Argument_LowerCase(const Text& argument);

int Parse(Core& C, const Text& argument);

int CL_Help(Core& C, const Text& argument);
int CL_Version(Core& C, const Text& argument);
int CL_Avi2Avix_Reject(Core& C, const Text& argument);
int CL_Overwrite_Reject(Core& C, const Text& argument);
int CL_NoPadding_Accept(Core& C, const Text& argument);
int CL_Errors_Continue(Core& C, const Text& argument);
int CL_Append(Core& C, const Text& argument);
int CL_Verbose(Core& C, const Text& argument);
int CL_Simulate(Core& C, const Text& argument);
int CL_Out_Tech_File(Core& C, const Text& argument);
int CL_Out_Tech_cout(Core& C, const Text& argument);
int CL_In_Core_File(Core& C, const Text& argument);
int CL_In_Core_Remove(Core& C, const Text& argument);
int CL_Out_Core_File(Core& C, const Text& argument);
int CL_Out_Core_XML(Core& C, const Text& argument);
int CL_Out_Core_cout(Core& C, const Text& argument);
int CL_Out_Trace_cout(Core& C, const Text& argument);
int CL_Out_Tech_JSON_File(Core& C, const Text& argument);
int CL_Out_Tech_JSON_cout(Core& C, const Text& argument);
int CL_Out_Core_JSON_File(Core& C, const Text& argument);
int CL_Out_Core_JSON_cout(Core& C, const Text& argument);
int CL_In__PMX_File(Core& C, const Text& argument);
int CL_In__PMX_Remove(Core& C, const Text& argument);
int CL_In__PMX_XML(Core& C, const Text& argument);
int CL_Out__PMX_XML(Core& C, const Text& argument);
int CL_In_aXML_File(Core& C, const Text& argument);
int CL_In_aXML_Remove(Core& C, const Text& argument);
int CL_In_aXML_XML(Core& C, const Text& argument);
int CL_Out_aXML_XML(Core& C, const Text& argument);
int CL_In_iXML_File(Core& C, const Text& argument);
int CL_In_iXML_Remove(Core& C, const Text& argument);
int CL_In_iXML_XML(Core& C, const Text& argument);
int CL_Out_iXML_XML(Core& C, const Text& argument);
int CL_MD5_Generate(Core& C, const Text& argument);
int CL_MD5_Verify(Core& C, const Text& argument);
int CL_MD5_Embed_Overwrite(Core& C, const Text& argument);
int CL_MD5_Embed(Core& C, const Text& argument);
int CL_Field(Core& C, const Text& argument);
