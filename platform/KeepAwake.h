#pragma once

// Keeps the machine from sleeping while the manager runs. On Windows this is
// the thread's execution state (call it from the GUI thread, which lives as
// long as the program); elsewhere only the state is kept.
class KeepAwake
{
public:
    static void setEnabled(bool on);
    static bool isEnabled();
    // The flags passed to the thread's execution state.
    static unsigned long executionState(bool on);
};
