#include "DeviceMirror.h"

#include "CrankInput.h"
#include "DeviceButton.h"
#include "DeviceInterfacePanel.h"
#include "FacePage.h"
#include "GalleryFrame.h"

using namespace VLK;

DeviceMirror::DeviceMirror(GalleryFrame* frame, FacePage* face) : m_frame(frame), m_face(face)
{
    // Last: the connection may report at once.
    m_connection = std::make_unique<DeviceConnection>(this);
    m_connection->RefreshDeviceConnections();
}

DeviceMirror::~DeviceMirror() = default;

int DeviceMirror::ButtonCodeForCharacter(char button)
{
    // The line protocol leaves the characters open; these are the gallery's
    // assumption (README, "Kit gallery").
    switch (button) {
    case 'l':
        return DeviceButtonLeft;
    case 'r':
        return DeviceButtonRight;
    case 'u':
        return DeviceButtonUp;
    case 'd':
        return DeviceButtonDown;
    case 'b':
        return DeviceButtonB;
    case 'a':
        return DeviceButtonA;
    case 'm':
        return DeviceButtonMenu;
    default:
        return -1;
    }
}

void DeviceMirror::DeviceStateChanged(bool connected)
{
    m_frame->LogLine(connected ? "Device: connected" : "Device: disconnected");
    if (connected) {
        // Asked on every connection: the flag only takes while the port is open.
        m_connection->SetUseDeviceAsController(true, false);
    }
}

void DeviceMirror::DeviceCrankDocked(bool docked)
{
    CrankInput* crank = m_face->GetPanel()->GetCrank();
    crank->SetDocked(docked);
    // What the face's crank shows now, not only what the device said.
    m_frame->LogLine(crank->IsDocked() ? "Crank: docked" : "Crank: undocked");
}

void DeviceMirror::DeviceCrankChanged(double value)
{
    CrankInput* crank = m_face->GetPanel()->GetCrank();
    crank->SetAngle(value);
    m_frame->LogLine(wxString::Format("Crank: %.1f", crank->GetAngle()));
}

void DeviceMirror::DeviceButtonChanged(char button, bool state)
{
    const int code = ButtonCodeForCharacter(button);
    DeviceButton* target = code > 0 ? m_face->GetPanel()->GetButton(code) : nullptr;
    if (!target) {
        m_frame->LogLine(wxString::Format("Device button '%c': not on the face", button));
        return;
    }
    // The face's own button event follows and is logged like a click.
    target->SetMouseState(state);
}
