#include "DeviceMirror.h"
#include "FacePage.h"
#include "GalleryFrame.h"
#include "GamePadPage.h"
#include "OnlinePage.h"

#include <memory>

void AddGalleryPages(GalleryFrame& frame)
{
    // One line (or block) per page; each page lives in a file of its own.
    auto* face = new FacePage(&frame, frame.Options());
    frame.AddPage("Device", face);
    if (!frame.Options().noDevice) {
        // Goes when the window closes, which sends "controller stop" and stops the reader.
        frame.KeepUntilClose(std::make_shared<DeviceMirror>(&frame, face));
    }
    AddGamePadSupport(frame, face);
    AddOnlinePage(frame);
}
