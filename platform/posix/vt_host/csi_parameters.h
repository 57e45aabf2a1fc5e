// The numeric parameters of a control sequence ESC [ ... final, as the key decoder and the cursor
// model both read them: up to two numbers separated by ';' (or ':'), each absent until a digit
// comes, and capped so that an endless run of digits cannot overflow. A private marker (< = > ?)
// or an intermediate byte (0x20-0x2F) makes the sequence foreign: none of the ones either reader
// knows.
#pragma once

const int kCsiParameterAbsent = -1;
const int kCsiParameterLimit = 100000;

struct CsiParameters {
    int values[2]; // kCsiParameterAbsent until a digit comes
    int index;     // the separators seen so far: which parameter a digit adds to
    bool foreign;
};

CsiParameters NewCsiParameters();

// Takes a byte between ESC [ and the final byte (0x20-0x3F); false for any other byte, which the
// caller deals with (a final byte, or a control that breaks the sequence off).
bool TakeCsiParameterByte(CsiParameters* parameters, unsigned char byte);

// Parameter index (0 or 1), or fallback when it is absent.
int CsiParameter(const CsiParameters& parameters, int index, int fallback);

// Final bytes end a sequence.
bool IsCsiFinalByte(unsigned char byte);
