// The tool's presentation: the banner line that opens every run and the paged help.
#pragma once

extern const char* const HelpText[43];
const int kHelpLineCount = 43;

// Prints the banner as a 79-column bar in first OR 15, then two line breaks in second OR third.
// The caller restores the normal attribute.
void ShowBanner(int first, int second, int third);

// Pages HelpText with first as the header attribute (second and third are handed on to the pager,
// which ignores them; fourth is the paging flag), resets the console title and ends the process
// with exit code 0.
[[noreturn]] void ShowHelp(int first, int second, int third, int fourth);
