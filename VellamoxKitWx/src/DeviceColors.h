// The fixed palette of the device face.
#pragma once

#include "vlk_core_export.h"

#include <wx/colour.h>

namespace VLK VLK_CORE_EXPORT {

extern const wxColour Color_Device;
extern const wxColour Color_LightText;
extern const wxColour Color_MidText;
extern const wxColour Color_DarkText;
extern const wxColour Color_MidBG;
extern const wxColour Color_DarkBG;
extern const wxColour Color_DarkerBG;
extern const wxColour Color_DisplayWhite;
extern const wxColour Color_DisplayBlack;

} // namespace VLK
