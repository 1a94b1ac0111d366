// The GUI side of the serial access notice: a small window that explains the
// problem without blocking the main window (the poll and the log keep going).
#pragma once

class wxDialog;

/// Makes the application show every EVT_SERIAL_ACCESS_PROBLEM in a modeless
/// notice window. A notice that arrives while one is shown replaces its text.
/// Call once, after the application object exists.
void InstallSerialAccessNotice();

/// The notice window currently shown, or null.
wxDialog* GetSerialAccessNoticeWindow();
