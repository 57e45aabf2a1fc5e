/*
 * Reads a control sequence's parameter bytes one at a time into a CsiParameters made by
 * NewCsiParameters: digits build the current value, separators move to the next, other
 * parameter-range bytes mark the sequence foreign. Callers then read each value with a fallback.
 */
#include "platform/posix/vt_host/csi_parameters.h"

CsiParameters NewCsiParameters() {
    return CsiParameters{{kCsiParameterAbsent, kCsiParameterAbsent}, 0, false};
}

bool TakeCsiParameterByte(CsiParameters* parameters, unsigned char byte) {
    if (byte >= '0' && byte <= '9') {
        // Digits of a third or later parameter are taken but kept nowhere.
        int* value = parameters->index < 2 ? &parameters->values[parameters->index] : nullptr;
        // A value stops growing once it reaches the limit: 99999 still takes a digit (999999), and
        // the digits after that are dropped.
        if (value != nullptr && *value < kCsiParameterLimit)
            *value = (*value < 0 ? 0 : *value * 10) + (byte - '0');
        return true;
    }
    if (byte == ';' || byte == ':') {
        ++parameters->index;
        return true;
    }
    if (byte >= 0x20 && byte <= 0x3f) {
        parameters->foreign = true; // < = > ? mark private sequences, 0x20-0x2F are intermediates
        return true;
    }
    return false;
}

int CsiParameter(const CsiParameters& parameters, int index, int fallback) {
    int value = parameters.values[index];
    return value == kCsiParameterAbsent ? fallback : value;
}

bool IsCsiFinalByte(unsigned char byte) {
    return byte >= 0x40 && byte <= 0x7e;
}
