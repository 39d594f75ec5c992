// The build version: one constant shared by the program and the plug-in (window title, About,
// bridge files, plug-in class infos and editor label).
#pragma once

inline constexpr const char* BuildVersion = "1.9.0-do410v6";
