// The device's screen in the face: a box with a coloured, rounded border
// (VXLCDBox) round the picture of the screen (VXImageWindow), and an error
// card its owner can show over the screen.
#pragma once

#include "vlk_face_export.h"

#include "VXBox.h"

#include <wx/bitmap.h>
#include <wx/image.h>

class wxSizerItem;

namespace VLK VLK_FACE_EXPORT {

class VXImageWindow : public VXBox
{
public:
    VXImageWindow(wxWindow* parent, wxWindowID id = wxID_ANY);

    /// A new black frame image of `size` device pixels, also handed to the window's layer.
    void resetFrameImage(const wxSize& size);
    /// Shows a device frame (kDeviceFrameBytes, see VXDeviceFrame.h) through this
    /// window's own painting; false when the frame image is not frame-sized.
    bool ShowDeviceFrame(const unsigned char* frame);

    /// The current screen picture at device resolution (RGB).
    wxImage frameImage;

    /// Where OnPaint draws the frame image: the largest scale in whole tenths
    /// at which the whole image fits `client`, and the centred destination
    /// rectangle; a scale of 0 when nothing is drawn. The frame renderer draws
    /// into the same rectangle.
    static double ScaleFor(const wxSize& image, const wxSize& client);
    static wxRect DestinationFor(const wxSize& image, const wxSize& client);

protected:
    void OnPaint(wxPaintEvent& event) override;

private:
    wxBitmap m_backBuffer;
    bool m_layerCleared = false;
};

class VXLCDBox : public VXBox
{
public:
    VXLCDBox(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
             const wxSize& size = wxDefaultSize);

    VXImageWindow* GetImageWindow() const { return m_imageWindow; }
    VXBox* GetErrorOverlay() const { return m_errorOverlay; }
    /// The screen area in client coordinates.
    wxRect GetScreenRect() const;

    /// Shows the error card over the screen area with these two lines.
    void ShowError(const wxString& title, const wxString& message);
    void HideError();

    /// Left edges of the seven strip cells of an overlay `width` wide, and the cells' width.
    static void StripCells(int x, int width, int edges[7], int* cellWidth);

    wxColour borderColour;
    wxString errorTitle;
    wxString errorMessage;
    bool roundedCorners = true;

protected:
    void OnPaint(wxPaintEvent& event) override;

private:
    void OnPaintErrorOverlay(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void PlaceErrorOverlay();

    wxSizerItem* m_imageItem = nullptr;
    VXImageWindow* m_imageWindow = nullptr;
    VXBox* m_errorOverlay = nullptr;
};

} // namespace VLK
