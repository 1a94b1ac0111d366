// Mirrors a connected Vellamox on the gallery's face: the device is asked to
// act as a controller, and its crank, crank dock and button messages turn,
// dock and press the face's crank and buttons.
#pragma once

#include "deviceconnection.h"

#include <memory>

class FacePage;
class GalleryFrame;

/// The face must have its crank (DIP_SHOW_CRANK).
class DeviceMirror : public DeviceInterface
{
public:
    DeviceMirror(GalleryFrame* frame, FacePage* face);
    ~DeviceMirror();

    void DeviceStateChanged(bool connected) override;
    void DeviceCrankDocked(bool docked) override;
    void DeviceCrankChanged(double value) override;
    void DeviceButtonChanged(char button, bool state) override;

    /// The face's button code for a button character of the device's messages, or -1.
    static int ButtonCodeForCharacter(char button);

    DeviceConnection* GetConnection() const { return m_connection.get(); }

private:
    GalleryFrame* m_frame;
    FacePage* m_face;
    std::unique_ptr<DeviceConnection> m_connection;
};
