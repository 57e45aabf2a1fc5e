// The tool's presentation: the banner line that opens every run and the paged help.
#pragma once

const int kHelpLineCount = 43;
extern const char* const HelpText[kHelpLineCount];

// Prints the banner as a 79-column bar in barAttribute with bright white text (barAttribute OR
// 15), then two line breaks in afterForeground OR afterBackground. The caller restores the normal
// attribute.
void ShowBanner(int barAttribute, int afterForeground, int afterBackground);

// Pages HelpText with headerAttribute for its header bar, resets the console title and ends the
// process: with exit code 0, or 8 (kOutputError) when the help could not be written, said in one
// line on standard error that begins with programPath, as for the probe's output. ignoredFourth and
// ignoredFifth are handed on as the pager's fourth and fifth parameters, which it ignores; paged is
// the paging flag (its low 16 bits count).
[[noreturn]] void ShowHelp(const char* programPath, int headerAttribute, int ignoredFourth,
                           int ignoredFifth, int paged);
