/*
 * Builds the colour palette for the chosen theme and writes it into the ImGui style. ApplyTheme
 * drives it: it reads the settings, has BuildThemePalette copy a base table and fill in the
 * accent-dependent slots, stores the result in ThemePalette, then sets the style colours, sizes
 * and row padding. The order matters, because the style colours are read from the finished palette
 * and ApplyUiScale runs on the finished style. A changed theme or accent setting is picked up here
 * only when ApplyTheme is called again. The colour helpers and DrawEdgeFades can be used on their
 * own, though those that read the style alpha need a current ImGui context.
 */
#include "ui/Theme.h"

#include <algorithm>
#include <cmath>

#include "ui/UiScale.h"
#include "formats/Settings.h"

// Replaced as a whole by ApplyTheme; until that has run with an ImGui context it holds only its
// value-initialised contents.
Palette ThemePalette{};

namespace {

constexpr ImVec4 C(float r, float g, float b, float a = 1.0f) { return ImVec4(r, g, b, a); }

// Entries are positional: each lands in the palette slot with the same index, so a slot added or
// moved must change here and in kLightBase alike. The accent, secondary accent and key highlight
// slots are placeholders, since BuildThemePalette overwrites them.
constexpr Palette kDarkBase = {
    C(0.96f, 0.97f, 1.0f),
    C(1.0f, 0.52f, 0.52f),
    C(0.52f, 0.9f, 0.62f),
    C(0.52f, 0.7f, 1.0f),
    C(1.0f, 0.68f, 0.42f),
    C(193 / 255.0f, 85 / 255.0f, 1.0f),
    C(0.55f, 0.45f, 1.0f),
    C(0.155f, 0.165f, 0.19f),
    C(0.205f, 0.22f, 0.255f),
    C(0.24f, 0.26f, 0.3f),
    C(0.38f, 0.41f, 0.48f),
    C(0.45f, 0.48f, 0.56f),
    C(0.7f, 0.72f, 0.77f),
    C(0.24f, 0.26f, 0.3f),
    C(0.09f, 0.1f, 0.12f),
    C(0, 0, 0, 0),
    C(1, 1, 1),
    C(1.0f, 0.65f, 0.2f),
    C(0.9f, 0.9f, 0.9f),
    C(0.1f, 0.1f, 0.1f),
    C(0.85f, 0.45f, 0.1f),
    C(0.2f, 0.2f, 0.2f),
    C(0, 0, 0),
    C(0, 0, 0, 64 / 255.0f),
    C(0, 0, 0, 0),
    C(0.13f, 0.14f, 0.16f),
    C(0.36f, 0.38f, 0.42f),
    C(0, 0, 0, 0),
    C(0, 0, 0, 0),
    C(0, 0, 0, 0),
    C(0, 0, 0, 0),
    C(1, 1, 0, 0.9f),
};

// Same slot order as kDarkBase, read left to right and then down. Besides the slots replaced for
// both themes, the grab and control hover and active slots are recomputed from the accent, so
// editing those here has no effect on the built palette.
constexpr Palette kLightBase = {
    C(0.12f, 0.13f, 0.16f), C(0.72f, 0.17f, 0.2f),  C(0.16f, 0.52f, 0.28f),
    C(0.12f, 0.38f, 0.72f), C(0.66f, 0.35f, 0.06f), C(193 / 255.0f, 85 / 255.0f, 1.0f),
    C(0.55f, 0.45f, 1.0f),  C(0.89f, 0.89f, 0.93f), C(0.76f, 0.76f, 0.81f),
    C(0.83f, 0.83f, 0.87f), C(0.38f, 0.41f, 0.48f), C(0.45f, 0.48f, 0.56f),
    C(0.4f, 0.42f, 0.47f),  C(0.65f, 0.67f, 0.72f), C(0.96f, 0.97f, 0.98f),
    C(0, 0, 0, 0),          C(0.99f, 0.99f, 1.0f),  C(1.0f, 0.79f, 0.45f),
    C(0.9f, 0.9f, 0.9f),    C(0.3f, 0.31f, 0.36f),  C(0.85f, 0.48f, 0.13f),
    C(0.2f, 0.2f, 0.2f),    C(0.45f, 0.46f, 0.5f),  C(0, 0, 0, 64 / 255.0f),
    C(0, 0, 0, 0),          C(0.98f, 0.98f, 1.0f),  C(0.7f, 0.72f, 0.77f),
    C(0, 0, 0, 0),          C(0, 0, 0, 0),          C(0, 0, 0, 0),
    C(0, 0, 0, 0),          C(0.73f, 0.48f, 0.0f),
};

ImVec4 WithAlpha(ImVec4 color, float alpha) {
    color.w = alpha;
    return color;
}

// Undoes the sRGB curve so that channels can be summed as light: 0.5 becomes about 0.214. Very
// dark values take the straight-line part, so 0.04 becomes about 0.0031.
float Linearise(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

// Rises with v, and at a fixed v falls or stays level as s grows. Both bisections in
// DeriveSecondaryAccent depend on this.
float HsvLuminance(float h, float s, float v) {
    ImVec4 rgb(0, 0, 0, 1);
    ImGui::ColorConvertHSVtoRGB(h, s, v, rgb.x, rgb.y, rgb.z);
    return RelativeLuminance(rgb);
}

void SetColor(ImGuiStyle& style, ImGuiCol index, const ImVec4& color) { style.Colors[index] = color; }

}  // namespace

// Blends alpha as well as colour. t = 0 gives a and t = 1 gives b; t is not clamped, so values
// outside 0..1 extrapolate. A channel going from 0.9 towards 0.4 with t = 0.4 ends at 0.9 - 0.5 *
// 0.4 = 0.7.
ImVec4 Mix(const ImVec4& a, const ImVec4& b, float t) {
    return ImVec4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
}

// For colours handed straight to a draw list, which does not apply the style alpha by itself. The
// colour's own alpha is multiplied, not replaced: 0.5 with extraAlpha 0.5 and style alpha 1 gives
// 0.25.
ImU32 WithStyleAlpha(ImVec4 color, float extraAlpha) {
    color.w *= extraAlpha * ImGui::GetStyle().Alpha;
    return ImGui::ColorConvertFloat4ToU32(color);
}

// The weights add up to 1, so black gives 0 and white gives 1. Alpha is ignored.
float RelativeLuminance(const ImVec4& color) {
    return 0.2126f * Linearise(color.x) + 0.7152f * Linearise(color.y) + 0.0722f * Linearise(color.z);
}

// Turns the hue by 30 degrees and then searches for the saturation and value that give the
// accent's luminance again. Pure red has luminance 0.2126; the orange at 30 degrees has about
// 0.366 at full value, so it keeps its saturation and is darkened to a value of about 0.78. A grey
// accent has no saturation, so the turn changes nothing and practically the same grey comes back.
ImVec4 DeriveSecondaryAccent(const ImVec4& accent) {
    float h = 0, s = 0, v = 0;
    ImGui::ColorConvertRGBtoHSV(accent.x, accent.y, accent.z, h, s, v);
    // Hue runs from 0 to 1, so 1/12 is 30 degrees; fmod wraps past red, for example 0.95 to about
    // 0.033.
    const float hue = std::fmod(h + 1.0f / 12.0f, 1.0f);
    const float target = RelativeLuminance(accent);
    float saturation = s;
    // At full value the turned hue can still be too dark, and then only less saturation brightens
    // it. Yellow (1, 1, 0) has luminance about 0.928, but its turned hue (0.5, 1, 0) reaches only
    // about 0.761.
    if (HsvLuminance(hue, s, 1.0f) < target) {
        float lo = 0.0f, hi = s;
        for (int i = 0; i < 16; ++i) {
            const float mid = (lo + hi) / 2.0f;
            if (HsvLuminance(hue, mid, 1.0f) < target)
                hi = mid;
            else
                lo = mid;
        }
        // lo is the side whose luminance still reaches the target at full value, so the value
        // search below has a solution. hi would fall just short.
        saturation = lo;
    }
    // Luminance grows with value, so here a result that is too dark raises lo, the reverse of the
    // saturation search. Sixteen halvings narrow the range to 1/65536, far finer than an 8-bit
    // colour step.
    float lo = 0.0f, hi = 1.0f;
    for (int i = 0; i < 16; ++i) {
        const float mid = (lo + hi) / 2.0f;
        if (HsvLuminance(hue, saturation, mid) < target)
            lo = mid;
        else
            hi = mid;
    }
    ImVec4 result(0, 0, 0, accent.w);
    ImGui::ColorConvertHSVtoRGB(hue, saturation, (lo + hi) / 2.0f, result.x, result.y, result.z);
    return result;
}

// Works only on its arguments and returns a new palette, leaving ThemePalette alone. Only uiTheme
// 1 is light; every other value gives the dark palette.
Palette BuildThemePalette(int uiTheme, const std::array<float, 3>& accentColor) {
    const bool light = uiTheme == 1;
    Palette p = light ? kLightBase : kDarkBase;
    // Must come first, since the slots below are mixed from it. Alpha is fixed at 1 because the
    // setting holds three channels only.
    p[Accent] = ImVec4(accentColor[0], accentColor[1], accentColor[2], 1.0f);
    p[SecondaryAccent] = DeriveSecondaryAccent(p[Accent]);
    // The light theme tints its controls with the accent, more strongly when active than when
    // hovered. The dark theme keeps the neutral values of its table.
    if (light) {
        p[Grab] = p[Accent];
        p[ControlBgHovered] = Mix(p[ControlBg], p[Accent], 0.1f);
        p[ControlBgActive] = Mix(p[ControlBg], p[Accent], 0.2f);
        p[GrabActive] = Mix(p[Accent], p[Text], 0.18f);
    }
    // Needed for both themes, and only correct once the accent is set. The black key takes more of
    // the accent, 60 percent against 40.
    p[KeyWhiteHighlight] = Mix(p[KeyWhite], p[Accent], 0.4f);
    p[KeyBlackHighlight] = Mix(p[KeyBlack], p[Accent], 0.6f);
    return p;
}

void ApplyDarkStyle(ImGuiStyle& style, const Palette& p) {
    // Has to run before the overrides, as it rewrites the whole colour table. Any colour not set
    // below keeps ImGui's dark default.
    ImGui::StyleColorsDark(&style);
    const ImVec4 g77(77 / 255.0f, 77 / 255.0f, 77 / 255.0f, 1), g55(55 / 255.0f, 55 / 255.0f, 55 / 255.0f, 1);
    SetColor(style, ImGuiCol_Text, C(1, 1, 1));
    SetColor(style, ImGuiCol_TextDisabled, C(0.6f, 0.6f, 0.6f));
    SetColor(style, ImGuiCol_WindowBg, C(0.09f, 0.095f, 0.11f));
    SetColor(style, ImGuiCol_ChildBg, C(0.112f, 0.118f, 0.135f));
    SetColor(style, ImGuiCol_PopupBg, C(0.145f, 0.151f, 0.17f));
    SetColor(style, ImGuiCol_Border, C(0.245f, 0.255f, 0.285f));
    SetColor(style, ImGuiCol_BorderShadow, C(0, 0, 0, 0));
    SetColor(style, ImGuiCol_FrameBg, p[ControlBg]);
    SetColor(style, ImGuiCol_FrameBgHovered, p[ControlBgHovered]);
    SetColor(style, ImGuiCol_FrameBgActive, p[ControlBgActive]);
    SetColor(style, ImGuiCol_TitleBg, C(0.09f, 0.095f, 0.11f));
    SetColor(style, ImGuiCol_TitleBgActive, C(0.145f, 0.151f, 0.17f));
    SetColor(style, ImGuiCol_TitleBgCollapsed, C(0.09f, 0.095f, 0.11f));
    SetColor(style, ImGuiCol_MenuBarBg, C(0.13f, 0.136f, 0.153f));
    SetColor(style, ImGuiCol_ScrollbarBg, C(0.09f, 0.095f, 0.11f));
    SetColor(style, ImGuiCol_ScrollbarGrab, C(0.285f, 0.295f, 0.325f));
    SetColor(style, ImGuiCol_ScrollbarGrabHovered, p[ControlBgHovered]);
    SetColor(style, ImGuiCol_ScrollbarGrabActive, C(89 / 255.0f, 89 / 255.0f, 89 / 255.0f));
    SetColor(style, ImGuiCol_CheckMark, p[Accent]);
    SetColor(style, ImGuiCol_SliderGrab, p[Grab]);
    SetColor(style, ImGuiCol_SliderGrabActive, p[GrabActive]);
    SetColor(style, ImGuiCol_Button, p[ControlBg]);
    SetColor(style, ImGuiCol_ButtonHovered, p[ControlBgHovered]);
    SetColor(style, ImGuiCol_ButtonActive, p[ControlBgActive]);
    SetColor(style, ImGuiCol_Header, C(0.17f, 0.178f, 0.2f));
    SetColor(style, ImGuiCol_HeaderHovered, p[ControlBgHovered]);
    SetColor(style, ImGuiCol_HeaderActive, g77);
    SetColor(style, ImGuiCol_Separator, g55);
    SetColor(style, ImGuiCol_SeparatorHovered, p[ControlBgHovered]);
    SetColor(style, ImGuiCol_SeparatorActive, g77);
    SetColor(style, ImGuiCol_ResizeGrip, g55);
    SetColor(style, ImGuiCol_ResizeGripHovered, p[ControlBgHovered]);
    SetColor(style, ImGuiCol_ResizeGripActive, g77);
    SetColor(style, ImGuiCol_TabHovered, p[ControlBgHovered]);
    SetColor(style, ImGuiCol_Tab, C(0.13f, 0.136f, 0.153f));
    SetColor(style, ImGuiCol_TabSelected, C(0.19f, 0.198f, 0.222f));
    SetColor(style, ImGuiCol_TabSelectedOverline, p[Accent]);
    SetColor(style, ImGuiCol_TabDimmed, C(0.13f, 0.136f, 0.153f));
    SetColor(style, ImGuiCol_TabDimmedSelected, C(0.165f, 0.172f, 0.192f));
    // The accent at reduced opacity, so the selected tab of an unfocused tab bar stands out less
    // than that of the focused one.
    SetColor(style, ImGuiCol_TabDimmedSelectedOverline, WithAlpha(p[Accent], 0.55f));
    SetColor(style, ImGuiCol_PlotLines, p[Accent]);
    SetColor(style, ImGuiCol_PlotLinesHovered, p[ControlBgHovered]);
    SetColor(style, ImGuiCol_PlotHistogram, p[Accent]);
    SetColor(style, ImGuiCol_PlotHistogramHovered, p[ControlBgHovered]);
    SetColor(style, ImGuiCol_TableHeaderBg, C(0.155f, 0.162f, 0.182f));
    SetColor(style, ImGuiCol_TableBorderStrong, C(0.235f, 0.245f, 0.275f));
    SetColor(style, ImGuiCol_TableBorderLight, C(0.175f, 0.182f, 0.205f));
    SetColor(style, ImGuiCol_TableRowBg, C(0, 0, 0, 0));
    // A faint white veil over transparent rows, so striping lightens whatever background the table
    // is drawn on.
    SetColor(style, ImGuiCol_TableRowBgAlt, C(1, 1, 1, 0.025f));
    SetColor(style, ImGuiCol_TextSelectedBg, WithAlpha(p[Accent], 0.45f));
    SetColor(style, ImGuiCol_DragDropTarget, p[DragDropTarget]);
    SetColor(style, ImGuiCol_NavCursor, p[Accent]);
    SetColor(style, ImGuiCol_NavWindowingHighlight, C(1, 1, 1, 0.7f));
    SetColor(style, ImGuiCol_NavWindowingDimBg, C(0.8f, 0.8f, 0.8f, 0.2f));
    SetColor(style, ImGuiCol_ModalWindowDimBg, C(0, 0, 0, 0.45f));
}

// Counterpart of ApplyDarkStyle with the same order: ImGui's light defaults first, then the
// overrides. Colours that follow the accent come from the palette or are mixed here, so p must
// already be built for the light theme.
void ApplyLightStyle(ImGuiStyle& style, const Palette& p) {
    ImGui::StyleColorsLight(&style);
    SetColor(style, ImGuiCol_Text, C(0.12f, 0.13f, 0.16f));
    SetColor(style, ImGuiCol_TextDisabled, C(0.42f, 0.44f, 0.49f));
    SetColor(style, ImGuiCol_WindowBg, C(0.94f, 0.95f, 0.97f));
    SetColor(style, ImGuiCol_ChildBg, C(0.94f, 0.95f, 0.97f));
    SetColor(style, ImGuiCol_PopupBg, C(0.99f, 0.99f, 1.0f));
    SetColor(style, ImGuiCol_Border, C(0.75f, 0.76f, 0.8f));
    SetColor(style, ImGuiCol_BorderShadow, C(0, 0, 0, 0));
    SetColor(style, ImGuiCol_FrameBg, C(0.98f, 0.98f, 1.0f));
    // Mixed from ControlBg, not from the near-white FrameBg above, and slightly stronger than the
    // 0.1 and 0.2 used for the palette's own hover and active slots.
    SetColor(style, ImGuiCol_FrameBgHovered, Mix(p[ControlBg], p[Accent], 0.12f));
    SetColor(style, ImGuiCol_FrameBgActive, Mix(p[ControlBg], p[Accent], 0.24f));
    SetColor(style, ImGuiCol_TitleBg, C(0.94f, 0.95f, 0.97f));
    SetColor(style, ImGuiCol_TitleBgActive, C(0.89f, 0.9f, 0.94f));
    SetColor(style, ImGuiCol_TitleBgCollapsed, C(0.94f, 0.95f, 0.97f, 0.85f));
    SetColor(style, ImGuiCol_MenuBarBg, C(0.9f, 0.91f, 0.94f));
    SetColor(style, ImGuiCol_ScrollbarBg, C(0.91f, 0.92f, 0.95f));
    SetColor(style, ImGuiCol_ScrollbarGrab, C(0.71f, 0.72f, 0.77f));
    SetColor(style, ImGuiCol_ScrollbarGrabHovered, C(0.62f, 0.63f, 0.69f));
    SetColor(style, ImGuiCol_ScrollbarGrabActive, C(0.52f, 0.53f, 0.6f));
    SetColor(style, ImGuiCol_CheckMark, p[Accent]);
    SetColor(style, ImGuiCol_SliderGrab, p[Grab]);
    SetColor(style, ImGuiCol_SliderGrabActive, p[GrabActive]);
    SetColor(style, ImGuiCol_Button, C(0.89f, 0.89f, 0.93f));
    SetColor(style, ImGuiCol_ButtonHovered, p[ControlBgHovered]);
    SetColor(style, ImGuiCol_ButtonActive, p[ControlBgActive]);
    SetColor(style, ImGuiCol_Header, p[ControlBg]);
    SetColor(style, ImGuiCol_HeaderHovered, p[ControlBgHovered]);
    SetColor(style, ImGuiCol_HeaderActive, p[ControlBgActive]);
    SetColor(style, ImGuiCol_Separator, C(0.78f, 0.79f, 0.83f));
    SetColor(style, ImGuiCol_SeparatorHovered, p[Accent]);
    SetColor(style, ImGuiCol_SeparatorActive, p[GrabActive]);
    SetColor(style, ImGuiCol_ResizeGrip, C(0.71f, 0.72f, 0.77f, 0.55f));
    SetColor(style, ImGuiCol_ResizeGripHovered, Mix(p[ControlBg], p[Accent], 0.35f));
    SetColor(style, ImGuiCol_ResizeGripActive, p[Accent]);
    SetColor(style, ImGuiCol_TabHovered, p[ControlBgHovered]);
    SetColor(style, ImGuiCol_Tab, C(0.9f, 0.91f, 0.94f));
    SetColor(style, ImGuiCol_TabSelected, p[ControlBg]);
    SetColor(style, ImGuiCol_TabSelectedOverline, p[Accent]);
    SetColor(style, ImGuiCol_TabDimmed, C(0.9f, 0.91f, 0.94f));
    SetColor(style, ImGuiCol_TabDimmedSelected, C(0.86f, 0.86f, 0.9f));
    SetColor(style, ImGuiCol_TabDimmedSelectedOverline, WithAlpha(p[Accent], 0.55f));
    SetColor(style, ImGuiCol_PlotLines, p[Accent]);
    SetColor(style, ImGuiCol_PlotLinesHovered, p[Accent]);
    SetColor(style, ImGuiCol_PlotHistogram, p[Accent]);
    SetColor(style, ImGuiCol_PlotHistogramHovered, p[Accent]);
    SetColor(style, ImGuiCol_TableHeaderBg, C(0.88f, 0.89f, 0.93f));
    SetColor(style, ImGuiCol_TableBorderStrong, C(0.7f, 0.71f, 0.76f));
    SetColor(style, ImGuiCol_TableBorderLight, C(0.82f, 0.83f, 0.87f));
    SetColor(style, ImGuiCol_TableRowBg, C(0, 0, 0, 0));
    // A dark veil here, as the white one of the dark theme would hardly show on a light
    // background.
    SetColor(style, ImGuiCol_TableRowBgAlt, C(0.25f, 0.25f, 0.32f, 0.035f));
    SetColor(style, ImGuiCol_TextSelectedBg, WithAlpha(p[Accent], 0.25f));
    SetColor(style, ImGuiCol_DragDropTarget, p[DragDropTarget]);
    SetColor(style, ImGuiCol_NavCursor, p[Accent]);
    SetColor(style, ImGuiCol_NavWindowingHighlight, WithAlpha(p[Accent], 0.35f));
    SetColor(style, ImGuiCol_NavWindowingDimBg, C(0.12f, 0.13f, 0.16f, 0.15f));
    SetColor(style, ImGuiCol_ModalWindowDimBg, C(0.12f, 0.13f, 0.16f, 0.35f));
}

void ApplyTheme() {
    // GetStyle and GetIO need a context. Returning here also leaves ThemePalette as it was, so a
    // call made too early has to be repeated once the context exists.
    if (ImGui::GetCurrentContext() == nullptr) return;
    const int theme = static_cast<int>(CurrentSettings.uiTheme);
    ThemePalette = BuildThemePalette(theme, CurrentSettings.accentColor);
    ImGuiStyle& style = ImGui::GetStyle();
    if (theme == 1)
        ApplyLightStyle(style, ThemePalette);
    else
        ApplyDarkStyle(style, ThemePalette);
    // Sizes shared by both themes. They are assigned afresh on each call, before ApplyUiScale, so
    // it does not start from values left in these fields by an earlier call.
    style.WindowRounding = 6;
    style.ChildRounding = 5;
    style.PopupRounding = 6;
    style.FrameRounding = 4;
    style.FrameBorderSize = 0;
    style.ScrollbarRounding = 5;
    style.GrabRounding = 4;
    style.TabRounding = 5;
    style.TabBorderSize = 0;
    style.WindowBorderSize = 1;
    style.ChildBorderSize = 1;
    style.PopupBorderSize = 1;
    ImFont* font = ImGui::GetFont();
    // The current font can be null, for instance before the first frame, hence the fallback of 16.
    const float legacy = font != nullptr ? font->LegacySize : 16.0f;
    const float px = legacy * style.FontScaleMain * style.FontScaleDpi * ImGui::GetIO().FontGlobalScale;
    const float p = std::floor(px + 0.5f);
    // ImGui's frame height is the font size plus twice this padding, so the padding makes a row 36
    // px high whatever the font size. A 16 px font at scale 1.1 gives 17.6, rounded to 18, and a
    // padding of 9. From 36 px upwards the padding stays at 0 and the row grows with the font.
    style.FramePadding.y = std::max(0.0f, (36.0f - p) / 2.0f);
    ApplyUiScale(true);
}

// Draws four gradient strips along the inside of the rectangle, each with the full colour at the
// edge and transparent towards the middle. inset shortens both ends of each strip to keep it off
// the corners. Where fade is larger than inset, neighbouring strips overlap near the corners and
// their colours blend twice.
void DrawEdgeFades(ImDrawList* drawList, ImVec2 min, ImVec2 max, ImVec4 color, float fade, float inset) {
    // Nothing is drawn when the inset uses up either dimension: a 10 px wide area with inset 5
    // leaves no strip.
    if (min.x + inset >= max.x - inset || min.y + inset >= max.y - inset) return;
    ImVec4 opaqueColor = color;
    opaqueColor.w *= ImGui::GetStyle().Alpha;
    const ImU32 opaque = ImGui::ColorConvertFloat4ToU32(opaqueColor);
    // Keeps the colour's red, green and blue and drops only the alpha. Fading to transparent black
    // instead would darken the middle of the gradient.
    const ImU32 clear = ImGui::ColorConvertFloat4ToU32(WithAlpha(color, 0.0f));
    // Capped at half the size so opposite strips meet but never cross: a height of 20 with fade 16
    // gives two strips of 10.
    const float h = std::min(fade, (max.y - min.y) / 2.0f);
    const float w = std::min(fade, (max.x - min.x) / 2.0f);
    // The corner colours go clockwise from the upper left: upper left, upper right, bottom right,
    // bottom left. The top strip is therefore opaque in its first two corners, and the left strip
    // in its first and last.
    drawList->AddRectFilledMultiColor(ImVec2(min.x + inset, min.y), ImVec2(max.x - inset, min.y + h), opaque, opaque,
                                      clear, clear);
    drawList->AddRectFilledMultiColor(ImVec2(min.x + inset, max.y - h), ImVec2(max.x - inset, max.y), clear, clear,
                                      opaque, opaque);
    drawList->AddRectFilledMultiColor(ImVec2(min.x, min.y + inset), ImVec2(min.x + w, max.y - inset), opaque, clear,
                                      clear, opaque);
    drawList->AddRectFilledMultiColor(ImVec2(max.x - w, min.y + inset), ImVec2(max.x, max.y - inset), clear, opaque,
                                      opaque, clear);
}
