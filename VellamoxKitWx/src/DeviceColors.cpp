/*
 * Defines the palette as objects built during static initialization; the order across source files
 * is not fixed, so another file's static initializers must not read them.
 */
#include "DeviceColors.h"

namespace VLK {

const wxColour Color_Device(255, 192, 50, 255);
const wxColour Color_LightText(232, 232, 232, 255);
const wxColour Color_MidText(172, 173, 173, 255);
const wxColour Color_DarkText(0, 0, 0, 145);
const wxColour Color_MidBG(69, 69, 69, 255);
const wxColour Color_DarkBG(39, 39, 39, 255);
const wxColour Color_DarkerBG(33, 33, 33, 255);
const wxColour Color_DisplayWhite(215, 212, 204, 255);
const wxColour Color_DisplayBlack(50, 47, 41, 255);

} // namespace VLK
