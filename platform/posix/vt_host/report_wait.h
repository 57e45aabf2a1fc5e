// How long the layer waits for a terminal's answer to a cursor-position query (ESC[6n), counted
// from the moment the question left.
//
// The answer takes a round trip: under a millisecond on this machine, half a second over a far
// ssh link, longer on a loaded machine. So the wait grows with the longest round trip the
// terminal has shown so far, three times it, and is never shorter than a floor that a terminal
// on a loaded machine still answers within, nor longer than a cap. Before the terminal has
// answered at all, the floor applies: it is also the most a terminal that never answers costs,
// once, as the layer asks no more while a question is overdue. The same wait bounds how long
// the layer holds on to the terminal at the end, or before a stop, for an answer still on its
// way, so that it does not reach the shell as typed text.
#pragma once

const long kAnswerFloorMs = 1500;
const long kAnswerCapMs = 5000;

// longestRoundTripMs: the longest an earlier answer took; 0 while none has come.
long AnswerAllowanceMs(long longestRoundTripMs);
