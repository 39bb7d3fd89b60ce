#pragma once
// Application-wide GUI flags; GUI thread only, so no lock.
class CGuiState {
public:
    static CGuiState& instance()
    {
        static CGuiState state;
        return state;
    }

    bool popupShown = false;
    bool paused = false;
};
