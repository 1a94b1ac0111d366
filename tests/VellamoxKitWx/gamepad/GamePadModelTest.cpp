// Pads, actions and configurations on SDL's virtual controllers, without a
// display (wxBase only).
#include "GamePadTestHooks.h"
#include "VirtualPad.h"
#include "WxTestSupport.h"

#include "vxgamepad.h"
#include "vxgamepadaction.h"
#include "vxgamepadconfiguration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <wx/tokenzr.h>

#include <clocale>
#include <memory>
#include <string>

using namespace VLK;
using testing::ElementsAre;
using vlktest::RecordingHandler;
using vlktest::VirtualPad;
using vlktest::VirtualPadLayout;

namespace {

// An opened pad of the class the manager would create, on a virtual controller.
struct OpenPad
{
    // Creates the virtual controller first and then opens it, so the pad's class follows from the
    // layout's ids, just as it does for a real device. The pad's name can be left out where a test
    // does not look at it.
    explicit OpenPad(const VirtualPadLayout& layout, const wxString& name = "Pad") : device(layout)
    {
        pad = GamePad::Create(device.OpenController(), name);
    }
    // Declared before the pad on purpose: members are built in this order and destroyed in
    // reverse, so the pad goes while its virtual controller still exists. Swapping the two would
    // also make the constructor open a device that is not yet built.
    VirtualPad device;
    std::unique_ptr<GamePad> pad;
};

// Takes the buttons and axes as SDL bit masks. A mask of 0 gives a controller without any, which
// is how the tests get pads that lack sticks or a D-pad.
VirtualPadLayout Layout(uint16_t vendor, uint16_t product, uint32_t buttons, uint32_t axes)
{
    VirtualPadLayout layout;
    layout.vendor = vendor;
    layout.product = product;
    layout.buttons = buttons;
    layout.axes = axes;
    return layout;
}

const uint32_t kSticks = vlktest::AxisMask({SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY,
                                            SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY});
// Kept apart from the face buttons because a D-pad is detected and bound as one unit, not as four
// buttons.
const uint32_t kDPad =
    vlktest::ButtonMask({SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                         SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT});
const uint32_t kAB = vlktest::ButtonMask({SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B});

// The stored form: each entry is a colon, a key, a comma and a value. Under buttons the key is
// SDL's button number and the value an input number, so 0,3 makes the A button send input 3 (B),
// 1,2 makes B send input 2 (A), and 6,9 makes Start send the menu input. Under sticks, r and l
// name the action of each stick, and r_d and l_d its dead zone.
const char* const kXboxDefaults =
    "root{buttons{:0,3:1,2:6,9}sticks{:r,12:r_d,0.160000:l,13:l_d,0.160000}dpad{:d,1}}";

} // namespace

// The pad's class is chosen from vendor and product together; the class then decides the labels
// the user sees, while identifiers stay the same.
TEST(GamePadModel, ClassAndLabelsFollowTheUsbIds)
{
    struct Case
    {
        uint16_t vendor, product;
        const char* kind;
        const char* guide;
        const char* back;
        const char* start;
        const char* a;
    };
    // The fourth row has the PS4 vendor but an unlisted product and must stay plain, so the vendor
    // alone is not enough. Ids 0:0 count as a Nintendo Pro pad. The last row has a plain class and
    // plain labels, although its ids do select default bindings of their own.
    const Case cases[] = {
        {0x054C, 0x05C4, "PS4", "Guide", "Share", "Options", "\u2715"},
        {0x054C, 0x09CC, "PS4", "Guide", "Share", "Options", "\u2715"},
        {0x054C, 0x0CE6, "PS4", "Guide", "Share", "Options", "\u2715"},
        {0x054C, 0x1234, "plain", "Guide", "Back", "Start", "A"},
        {0x0111, 0x1420, "Nimbus", "Menu", "Back", "Start", "A"},
        {0x045E, 0x02FD, "Xbox", "Xbox", "View", "Menu", "A"},
        {0x0000, 0x0000, "NintendoPro", "\u2302", "\u2212", "+", "A"},
        {0x12BD, 0xD015, "plain", "Guide", "Back", "Start", "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wxString::Format("%04x:%04x", c.vendor, c.product).ToStdString());
        // The full Xbox button set is needed here: a button the controller lacks has an empty
        // label, whatever the class.
        OpenPad open(Layout(c.vendor, c.product, VirtualPadLayout::Xbox().buttons, kSticks));
        GamePad* pad = open.pad.get();
        ASSERT_NE(pad->Controller(), nullptr);
        EXPECT_EQ(pad->VendorID(), c.vendor);
        EXPECT_EQ(pad->ProductID(), c.product);
        // The first cast that succeeds names the class, and a pad that matches none of the four is
        // reported as plain.
        const std::string kind = dynamic_cast<PS4GamePad*>(pad)       ? "PS4"
                                 : dynamic_cast<NimbusGamePad*>(pad)  ? "Nimbus"
                                 : dynamic_cast<XboxGamePad*>(pad)    ? "Xbox"
                                 : dynamic_cast<NintendoProPad*>(pad) ? "NintendoPro"
                                                                      : "plain";
        EXPECT_EQ(kind, c.kind);
        // The expected texts are UTF-8 and some are not ASCII, so they are converted explicitly; a
        // plain conversion from char would depend on the current locale.
        EXPECT_EQ(pad->LabelForButtonType(SDL_CONTROLLER_BUTTON_GUIDE), wxString::FromUTF8(c.guide));
        EXPECT_EQ(pad->LabelForButtonType(SDL_CONTROLLER_BUTTON_BACK), wxString::FromUTF8(c.back));
        EXPECT_EQ(pad->LabelForButtonType(SDL_CONTROLLER_BUTTON_START), wxString::FromUTF8(c.start));
        EXPECT_EQ(pad->LabelForButtonType(SDL_CONTROLLER_BUTTON_A), wxString::FromUTF8(c.a));
        // The identifier does not follow the label: the button shown as Menu, Xbox or a house sign
        // is still found as Guide on each of these pads.
        EXPECT_EQ(pad->IdentifierForButtonType(SDL_CONTROLLER_BUTTON_GUIDE), "Guide");
    }
}

// The table is filled from what the opened controller reports, so lookups of other buttons give an
// empty text or the invalid button rather than an error.
TEST(GamePadModel, ButtonTableHoldsWhatSdlReports)
{
    OpenPad open(Layout(0x1234, 0x5678, kAB, 0));
    GamePad& pad = *open.pad;
    EXPECT_EQ(pad.NumberOfButtons(), 2);
    EXPECT_THAT(pad.Buttons(), ElementsAre(SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B));
    // Identifiers are case-sensitive.
    EXPECT_EQ(pad.ButtonForIdentifier("a"), SDL_CONTROLLER_BUTTON_INVALID);
    EXPECT_EQ(pad.ButtonForIdentifier("A"), SDL_CONTROLLER_BUTTON_A);
    EXPECT_EQ(pad.ButtonForIdentifier("X"), SDL_CONTROLLER_BUTTON_INVALID);
    EXPECT_EQ(pad.LabelForButtonType(SDL_CONTROLLER_BUTTON_Y), "");
    EXPECT_EQ(pad.IdentifierForButtonType(SDL_CONTROLLER_BUTTON_Y), "");
    // Counted again after the failed lookups of X and Y: asking for a missing button must not add
    // it to the table.
    EXPECT_EQ(pad.NumberOfButtons(), 2);
    EXPECT_FALSE(pad.HasDPad());
    EXPECT_FALSE(pad.HasLeftStick());
    EXPECT_FALSE(pad.HasRightStick());

    // The D-pad and the stick clicks are never buttons of the table.
    OpenPad xbox(VirtualPadLayout::Xbox());
    // SDL's fifteen classic buttons, less four D-pad directions and two stick clicks, leave nine.
    EXPECT_EQ(xbox.pad->NumberOfButtons(), 9);
    EXPECT_EQ(xbox.pad->ButtonForIdentifier("D-Pad Up"), SDL_CONTROLLER_BUTTON_INVALID);
    EXPECT_EQ(xbox.pad->ButtonForIdentifier("Left Stick"), SDL_CONTROLLER_BUTTON_INVALID);
    EXPECT_TRUE(xbox.pad->HasDPad());
    EXPECT_TRUE(xbox.pad->HasLeftStick());
    EXPECT_TRUE(xbox.pad->HasRightStick());
    // A variant shows its own label only for buttons it has.
    OpenPad bare(Layout(0, 0, kAB, 0));
    ASSERT_NE(dynamic_cast<NintendoProPad*>(bare.pad.get()), nullptr);
    EXPECT_EQ(bare.pad->LabelForButtonType(SDL_CONTROLLER_BUTTON_GUIDE), "");
    EXPECT_EQ(bare.pad->LabelForButtonType(SDL_CONTROLLER_BUTTON_START), "");
}

// The header carries the ids in decimal although they are usually written in hexadecimal:
// 0x12BD:0xD015 becomes 4797:53269. The temporary pad in each check lives until the end of its
// statement, long enough for the call.
TEST(GamePadModel, SerializeHeaderUsesDecimalIds)
{
    EXPECT_EQ(OpenPad(Layout(0, 0, kAB, 0)).pad->SerializeHeader("config"), "config[0:0]");
    EXPECT_EQ(OpenPad(Layout(0x12BD, 0xD015, kAB, 0)).pad->SerializeHeader("config"), "config[4797:53269]");
    EXPECT_EQ(OpenPad(Layout(1118, 765, kAB, 0)).pad->SerializeHeader("config"), "config[1118:765]");
}

// Stored numbers are the only link between saved text and action classes, so each known number
// must produce an action that reports and serializes that same number.
TEST(GamePadActions, EveryStoredInputMakesItsAction)
{
    vlktest::LogCapture log;
    // Runs one past both ends of the range, so that the numbers just outside are covered too.
    // Those without an action are -1, 0, 10, 11, 17, 21 and 22; all but 0 are logged, which gives
    // the six messages counted below.
    for (int input = -1; input <= 22; ++input) {
        SCOPED_TRACE(input);
        std::unique_ptr<GamePadAction> action = GamePadConfiguration::GamePadActionFromInput(input);
        const bool known =
            (input >= 1 && input <= 9) || (input >= 12 && input <= 16) || (input >= 18 && input <= 20);
        ASSERT_EQ(action != nullptr, known);
        if (action) {
            EXPECT_EQ(action->Input(), input);
            EXPECT_EQ(action->Serialize(), wxString::Format("%d", input));
            // This text is the name an action has when its class sets none.
            EXPECT_NE(action->Name(), "<<fix me, name not set>>");
        }
    }
    // Unassigned numbers are reported; 0 is silent.
    EXPECT_EQ(log.Count("Invalid serialized GamePad configuration."), 6u);
    EXPECT_EQ(GamePadDockCrankButtonAction().Serialize(), "18");
    EXPECT_EQ(GamePadCrankClockwiseButtonAction().Name(), "Crank Clockwise");
    EXPECT_EQ(GamePadAccelerometerLockButtonAction().Name(), "Lock Accelerometer Stick");
}

// A plain action turns press and release into its own input. The D-pad action has no single input:
// it picks one from the direction passed in, here left to 6 and down to 5.
TEST(GamePadActions, PlainAndDPadActionsPassPressesOn)
{
    RecordingHandler handler;
    GamePadMenuButtonAction menu;
    menu.ButtonAction(true, &handler);
    menu.ButtonAction(false, &handler);
    GamePadDPadAction dpad;
    dpad.DirectionChanged(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true, &handler);
    dpad.DirectionChanged(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false, &handler);
    EXPECT_THAT(handler.calls, ElementsAre("input 9 down", "input 9 up", "input 6 down", "input 5 up"));
}

namespace {

// The clock hook takes a plain function pointer, which cannot carry state, so the current time in
// milliseconds is kept at file level.
int64_t g_now = 0;
int64_t TestClock()
{
    return g_now;
}

// Replaces the gamepad clock for one scope, so repeat timing depends on the values a test sets and
// not on how fast it runs.
struct InjectedClock
{
    InjectedClock()
    {
        g_now = 100000;
        TestHooks::SetGamePadClock(&TestClock);
    }
    // Clears the hook even when a failed ASSERT leaves the test early; otherwise later tests would
    // run on a clock that stands still.
    ~InjectedClock() { TestHooks::SetGamePadClock(nullptr); }
};

} // namespace

// Holding is signalled by repeated calls with a pressed state, as a poll would make them; the
// action itself decides from the clock which of these calls send a step.
TEST(GamePadActions, RepeatingCrankStepsAndGears)
{
    InjectedClock clock;
    RecordingHandler handler;
    GamePadCrankClockwiseButtonAction action;

    // First press: gear 1 at once; held with 5 ms ticks: a step whenever more
    // than 50 ms have passed since the last.
    action.ButtonAction(true, &handler);
    // Forty ticks cover 200 ms. The next step after t+165 would come at t+220, so exactly four are
    // sent, the first press included.
    for (int tick = 0; tick < 40; ++tick) {
        g_now += 5;
        action.ButtonAction(true, &handler);
    }
    // Steps at t, t+55, t+110, t+165 (a tick exactly 50 ms on sends nothing).
    EXPECT_THAT(handler.calls, ElementsAre("turn 16 0.03", "turn 16 0.03", "turn 16 0.03", "turn 16 0.03"));

    // Quick re-presses cycle the gears: 0.06, 0.12, back to 0.03.
    struct Step
    {
        int releasedFor;
        float rate;
    };
    // A press less than 150 ms after the release shifts up a gear, and from the highest gear it
    // wraps to the lowest. The last entry waits exactly 150 ms: a quick press would have gone from
    // 0.03 to 0.06, so staying at 0.03 shows that the limit itself no longer counts as quick.
    for (const Step& step : {Step{100, 0.06f}, Step{149, 0.12f}, Step{10, 0.03f}, Step{150, 0.03f}}) {
        SCOPED_TRACE(step.releasedFor);
        action.ButtonAction(false, &handler);
        g_now += step.releasedFor;
        handler.calls.clear();
        action.ButtonAction(true, &handler);
        EXPECT_FLOAT_EQ(action.Rate(), step.rate);
        ASSERT_EQ(handler.calls.size(), 1u) << "a press steps at once";
        // Held after a gear change: the gear stays.
        g_now += 51;
        // 51 ms is just over the repeat interval, so this held call sends the second step.
        action.ButtonAction(true, &handler);
        EXPECT_FLOAT_EQ(action.Rate(), step.rate);
        EXPECT_EQ(handler.calls.size(), 2u);
    }
}

// The action remembers which directions are held and compares each new position with them, so only
// differences reach the handler.
TEST(GamePadActions, DirectionalStickSendsChangesOnly)
{
    struct Case
    {
        float x0, y0, x1, y1;
        std::vector<std::string> second;
    };
    // Negative y is up. In the first row the old direction is released before the opposite one is
    // pressed, so left and right are never held together. The tiny values put the action's own
    // threshold between 0.0004 and 0.0006; the far larger dead zone of the configuration is not
    // applied here. In the last row the stick moves further along the same diagonal, which changes
    // no direction.
    const Case cases[] = {
        {0.5f, 0, -0.5f, 0, {"input 7 up", "input 6 down"}},
        {0.7f, -0.7f, 0, 0, {"input 7 up", "input 4 up"}},
        {0, 0, 0.0004f, 0, {}},
        {0, 0, 0.0006f, 0, {"input 7 down"}},
        {0, 0, -0.0006f, 0, {"input 6 down"}},
        {0.3f, 0.3f, 0.9f, 0.9f, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1);
        RecordingHandler handler;
        GamePadDirectionalStickAction action;
        // This move only sets up the held directions; its calls are cleared because just the
        // second move is compared.
        action.StickMoved(c.x0, c.y0, &handler);
        handler.calls.clear();
        action.StickMoved(c.x1, c.y1, &handler);
        EXPECT_EQ(handler.calls, c.second);
    }
}

// The crank position is a fraction of a clockwise turn from the top: right is about 0.25, down
// 0.5, left 0.75, and up-left seven eighths. A centred stick has no angle and gives 1.0, whereas
// pushing straight up gives a value just above 0.
TEST(GamePadActions, CrankAndAccelerometerSticks)
{
    RecordingHandler handler;
    GamePadCrankStickAction crank;
    for (auto [x, y] :
         {std::pair{0.f, 0.f}, {0.f, -1.f}, {1.f, 0.f}, {0.f, 1.f}, {-1.f, 0.f}, {-0.7f, -0.7f}}) {
        crank.StickMoved(x, y, &handler);
    }
    // An ASSERT, because the checks below index the six entries.
    ASSERT_EQ(handler.crankPositions.size(), 6u);
    EXPECT_EQ(handler.crankPositions[0], 1.0f);
    EXPECT_NEAR(handler.crankPositions[1], 0.0001, 0.00005);
    EXPECT_NEAR(handler.crankPositions[2], 0.25, 0.00001);
    EXPECT_NEAR(handler.crankPositions[3], 0.4999, 0.00005);
    EXPECT_NEAR(handler.crankPositions[4], 0.7497, 0.00005);
    EXPECT_NEAR(handler.crankPositions[5], 0.874, 0.0005);

    handler.calls.clear();
    GamePadAccelerometerStickAction accelerometer;
    accelerometer.StickMoved(0, 0, &handler);
    // Both axes at full deflection would put 1 - 1 - 1 under the square root for z; the result is
    // 0 instead of not-a-number. The next move shows the usual case: 1 - 0.36 = 0.64, whose root
    // is 0.8.
    accelerometer.StickMoved(1, 1, &handler);
    accelerometer.StickMoved(0.6f, 0, &handler);
    EXPECT_THAT(handler.calls,
                ElementsAre("accel 0.00 0.00 1.00", "accel 1.00 1.00 0.00", "accel 0.60 0.00 0.80"));
}

// Defaults depend on what the controller has as well as on its ids.
TEST(GamePadConfiguration, DefaultsByKind)
{
    struct Case
    {
        const char* what;
        VirtualPadLayout layout;
        const char* text;
    };
    // The menu input 9 goes to Start (6) on the Xbox pad, to Back (4) on a pad without Start, and
    // to Guide (5) for ids 0:0. Without a D-pad the left stick gets action 14 and the dpad group
    // stays empty. The NES row has sticks and a D-pad in its layout, yet its ids leave both
    // unbound. Dead zones are written even for sticks without an action.
    const Case cases[] = {
        {"Xbox", VirtualPadLayout::Xbox(), kXboxDefaults},
        {"A and B with a D-pad, no sticks", Layout(0x1234, 1, kAB | kDPad, 0),
         "root{buttons{:0,2:1,3}sticks{:r_d,0.160000:l_d,0.160000}dpad{:d,1}}"},
        {"left stick without D-pad",
         Layout(0x1234, 2, kAB | vlktest::ButtonMask({SDL_CONTROLLER_BUTTON_BACK}),
                vlktest::AxisMask({SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY})),
         "root{buttons{:0,3:1,2:4,9}sticks{:r_d,0.160000:l,14:l_d,0.160000}dpad{}}"},
        {"Tomee classic NES", Layout(0x12BD, 0xD015, VirtualPadLayout::Xbox().buttons, kSticks),
         "root{buttons{:0,2:1,3:4,9}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}"},
        {"ids 0:0 (Nintendo Pro)", Layout(0, 0, VirtualPadLayout::Xbox().buttons, kSticks),
         "root{buttons{:0,2:1,3:5,9}sticks{:r,12:r_d,0.160000:l,13:l_d,0.160000}dpad{:d,1}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenPad open(c.layout);
        // Empty text asks for the defaults; text that merely fails to parse does not.
        GamePadConfiguration configuration(*open.pad, "");
        EXPECT_EQ(configuration.Serialize(), c.text);
        // The text reads back to the same configuration.
        EXPECT_EQ(GamePadConfiguration(*open.pad, configuration.Serialize()).Serialize(), c.text);
    }
}

// Parsing never fails as a whole: each case ends in a usable configuration, and the log is touched
// only for numbers that no action has.
TEST(GamePadConfiguration, ParsesStoredText)
{
    OpenPad open(VirtualPadLayout::Xbox());
    struct Case
    {
        const char* text;
        const char* serialized;
        size_t invalidMessages;
    };
    // Input 0 means no action, so its entry vanishes silently, while 10 is unassigned and logged.
    // A root of another name yields an empty configuration, not the defaults. When a key is
    // repeated the later entry wins, as in d,1 followed by d,0, which leaves the D-pad unbound.
    const Case cases[] = {
        {kXboxDefaults, kXboxDefaults, 0},
        {"root{buttons{:0,10}sticks{}dpad{}}", "root{buttons{}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}", 1},
        {"root{buttons{:0,0}sticks{:l_d,0.25}dpad{}}",
         "root{buttons{}sticks{:r_d,0.160000:l_d,0.250000}dpad{}}", 0},
        {"settings{buttons{:0,3}}", "root{buttons{}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}", 0},
        {"", kXboxDefaults, 0},
        // Pieces that do not convert are skipped, the rest stays.
        {"root{buttons{:0,x:1,2:junk:6}sticks{:r,1e}dpad{:d}}",
         "root{buttons{:1,2}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}", 0},
        // Parsing stops at the first unknown root key.
        {"root{buttons{:0,2}other{:1,3}sticks{:r,12}}",
         "root{buttons{:0,2}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}", 0},
        // Button numbers outside SDL's range are ignored.
        {"root{buttons{:21,2:-1,3:99999999999,2:3,16}}",
         "root{buttons{:3,16}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}", 0},
        // Dead zones outside 0 to 1 fall back to the default.
        {"root{sticks{:l_d,1.5:r_d,-0.2}}", "root{buttons{}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}", 0},
        {"root{sticks{:l_d,nan:r_d,inf}}", "root{buttons{}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}", 0},
        {"root{sticks{:l_d,0:r_d,1}}", "root{buttons{}sticks{:r_d,1.000000:l_d,0.000000}dpad{}}", 0},
        // An action of the wrong kind leaves its slot empty.
        {"root{buttons{:0,12:1,1}sticks{:r,2:l,1}dpad{:d,12}}",
         "root{buttons{}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}", 0},
        {"root{buttons{:0,3}sticks{:r,14:l,13}dpad{:d,1:d,0}}",
         "root{buttons{:0,3}sticks{:r,14:r_d,0.160000:l,13:l_d,0.160000}dpad{}}", 0},
        // Numbers truncate toward zero; huge ones are unassigned inputs.
        {"root{buttons{:0.9,2.7:1,1e300}}", "root{buttons{:0,2}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}", 1},
        {"root{buttons{:6,17:9,11}}", "root{buttons{}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}", 2},
        {"}}}{{{", "root{buttons{}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh capture for each case keeps the message counts from adding up.
        vlktest::LogCapture log;
        GamePadConfiguration configuration(*open.pad, c.text);
        EXPECT_EQ(configuration.Serialize(), c.serialized);
        EXPECT_EQ(log.Count("Invalid serialized GamePad configuration."), c.invalidMessages);
    }
}

// Numbers in the stored text must use a point under every locale, since the comma already
// separates key from value.
TEST(GamePadConfiguration, TextSurvivesAChangeOfLanguage)
{
    OpenPad open(VirtualPadLayout::Xbox());
    GamePadConfiguration configuration(*open.pad, "root{buttons{:0,2}sticks{:l_d,0.25}dpad{}}");
    // Copied into a string at once, because the pointer setlocale returns may be overwritten by
    // the next call.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "the German locale (LOCPATH) is missing";
    // The locale really writes commas here; the configuration does not.
    EXPECT_EQ(wxString::Format("%f", 0.25), "0,250000");
    const wxString written = configuration.Serialize();
    EXPECT_EQ(written, "root{buttons{:0,2}sticks{:r_d,0.160000:l_d,0.250000}dpad{}}");
    // Read back under German, and text an older build wrote with the locale's comma.
    EXPECT_EQ(GamePadConfiguration(*open.pad, written).Serialize(), written);
    // Here the comma serves both as separator and as decimal sign: l_d,0,3 must read as 0.3, not
    // as 0 with a stray 3.
    EXPECT_FLOAT_EQ(GamePadConfiguration(*open.pad, "root{sticks{:l_d,0,3}}").LeftDeadZone(), 0.3f);
    // The locale belongs to the whole process, so it is put back before later tests run. The
    // checks above are EXPECTs, which do not return early and so cannot skip this.
    std::setlocale(LC_NUMERIC, previous.c_str());
    // And under the C locale again.
    EXPECT_EQ(GamePadConfiguration(*open.pad, written).Serialize(), written);
}

// Bindings are handed over as unique pointers and owned by the configuration; locks are state of
// the running session on top of them.
TEST(GamePadConfiguration, BindingsLocksAndOwnership)
{
    OpenPad open(VirtualPadLayout::Xbox());
    GamePadConfiguration configuration(*open.pad, "");
    EXPECT_EQ(configuration.GetButtonAction(SDL_CONTROLLER_BUTTON_X), nullptr);
    EXPECT_EQ(configuration.Serialize(), kXboxDefaults) << "a lookup adds no entry";

    // Both a none action and a null pointer remove a binding, and the invalid button is ignored.
    // Of the default entries only 1,2 remains, joined by 2,19 for the lock on X; the right stick
    // loses its action but keeps its dead zone.
    configuration.SetButtonAction(std::make_unique<GamePadNoneAction>(), SDL_CONTROLLER_BUTTON_A);
    configuration.SetButtonAction(nullptr, SDL_CONTROLLER_BUTTON_START);
    configuration.SetButtonAction(std::make_unique<GamePadCrankLockButtonAction>(), SDL_CONTROLLER_BUTTON_X);
    configuration.SetButtonAction(std::make_unique<GamePadAButtonAction>(), SDL_CONTROLLER_BUTTON_INVALID);
    configuration.SetRightStickAction(std::make_unique<GamePadNoneAction>());
    EXPECT_EQ(configuration.Serialize(),
              "root{buttons{:1,2:2,19}sticks{:r_d,0.160000:l,13:l_d,0.160000}dpad{:d,1}}");

    const wxString unlocked = configuration.Serialize();
    // These actions are not bound to the configuration: the lock check goes by the kind of action
    // passed in and returns that same pointer, or null while its kind is locked.
    GamePadCrankStickAction crank;
    GamePadDirectionalStickAction directional;
    GamePadAccelerometerStickAction accelerometer;
    // A lock toggles on the press and ignores the release, so one full click changes it once.
    configuration.PerformInput(GamePadInputCrankLock, false);
    EXPECT_FALSE(configuration.IsCrankLocked());
    configuration.PerformInput(GamePadInputCrankLock, true);
    EXPECT_EQ(configuration.IsActionActive(&crank), nullptr);
    EXPECT_EQ(configuration.IsActionActive(&directional), &directional);
    EXPECT_EQ(configuration.IsActionActive(&accelerometer), &accelerometer);
    configuration.PerformInput(GamePadInputAccelerometerLock, true);
    EXPECT_EQ(configuration.IsActionActive(&accelerometer), nullptr);
    // The second press unlocks the crank without touching the accelerometer lock; the two are
    // independent.
    configuration.PerformInput(GamePadInputCrankLock, true);
    EXPECT_EQ(configuration.IsActionActive(&crank), &crank);
    EXPECT_EQ(configuration.IsActionActive(nullptr), nullptr);
    configuration.PerformInput(GamePadInputAccelerometerLock, false);
    EXPECT_TRUE(configuration.IsAccelerometerLocked());
    // Locks are never stored.
    EXPECT_EQ(configuration.Serialize(), unlocked);
}
