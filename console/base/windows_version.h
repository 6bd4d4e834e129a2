// The Windows version code by which the console chooses how to reach the web server's sites. This
// system has no Windows to ask, so the code is a setting: environment variable IVL_WINDOWS_VERSION
// (default 12).
//   12 Windows Server 2003, 13 Windows XP x64, 14 Windows Server 2003 R2, 15 Windows Vista,
//   16 Windows Server 2008, 0 any version the query does not know.
// Code 16 takes the IIS 7 query layer (sites over WMI), every other code the IIS 6 one (ADSI).
#pragma once

#include <cstdint>

namespace ivl {

inline constexpr uint8_t kWinSrv2003 = 12;
inline constexpr uint8_t kWinXP64 = 13;
inline constexpr uint8_t kWinSrv2003R2 = 14;
inline constexpr uint8_t kWinVista = 15;
inline constexpr uint8_t kWinSrv2008 = 16;
inline constexpr uint8_t kDefaultWindowsVersion = kWinSrv2003;

// The code from IVL_WINDOWS_VERSION: a decimal number 0..255; anything else (or no setting)
// gives 12, and a number the console does not know (1..11, 17...) gives 0, as the query would.
uint8_t GetWindowsVersion();

}  // namespace ivl
