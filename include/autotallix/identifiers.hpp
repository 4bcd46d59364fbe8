// Fixed identifiers of the component, kept from one build to the next for hosts that register
// or look up the class by them.
#pragma once

#include <cstdint>
#include <string_view>

namespace autotallix::ids {

inline constexpr std::string_view kLibraryName = "AutoTallix";
inline constexpr std::string_view kLibraryVersion = "1.0";
inline constexpr std::string_view kLibraryId = "{2841D815-4DE2-4054-8810-25D63F90F6AB}";
inline constexpr std::string_view kInterfaceName = "_TallixClass";
inline constexpr std::string_view kInterfaceId = "{7B8DF580-96D1-43E4-863A-B10BAE059BDF}";
inline constexpr std::string_view kClassName = "TallixClass";
inline constexpr std::string_view kClassId = "{D830BE44-2CD6-4758-9EC4-7939B6F61988}";
inline constexpr std::string_view kProgId = "AutoTallix.TallixClass";

// Dispatch identifiers of the members.
inline constexpr std::uint32_t kDispStrPath = 0x40030000;
inline constexpr std::uint32_t kDispStrFileName = 0x40030001;
inline constexpr std::uint32_t kDispUI = 0x40030002;
inline constexpr std::uint32_t kDispIntPeriod = 0x40030003;
inline constexpr std::uint32_t kDispMyProperty = 0x40030004;
inline constexpr std::uint32_t kDispFnTallixCmd = 0x60030000;
inline constexpr std::uint32_t kDispFnTallixSetup = 0x60030001;

}  // namespace autotallix::ids
