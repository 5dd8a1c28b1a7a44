# Reads settings.json and writes build_settings.hpp. The two public keys may be
# replaced at configure time (tests build with keys they generate); nothing at
# run time replaces them.
set(VLT_SETTINGS_FILE ${CMAKE_SOURCE_DIR}/settings.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VLT_SETTINGS_FILE})
file(READ ${VLT_SETTINGS_FILE} VLT_SETTINGS_JSON)

macro(vlt_setting var key)
  string(JSON ${var} GET "${VLT_SETTINGS_JSON}" ${key})
endmacro()

vlt_setting(VLT_PRODUCT_NAME product_name)
vlt_setting(VLT_VERSION version)
vlt_setting(VLT_IDENTIFIER identifier)
vlt_setting(VLT_PACKAGE_NAME package_name)
vlt_setting(VLT_DESCRIPTION description)
vlt_setting(VLT_MAKER maker)
vlt_setting(VLT_DEEP_LINK_SCHEME deep_link_scheme)
vlt_setting(VLT_DOMAIN_LABEL domain_label)
vlt_setting(VLT_FALLBACK_GATEWAY_HOST fallback_gateway_host)
vlt_setting(VLT_CHALLENGE_ORIGIN challenge_origin)
vlt_setting(VLT_IDV_ORIGIN identity_verification_origin)
vlt_setting(VLT_KEYCHAIN_SERVICE keychain_service)
vlt_setting(VLT_BUNDLE_PUBLIC_KEY_DEFAULT bundle_public_key)
vlt_setting(VLT_UPDATE_PUBLIC_KEY_DEFAULT update_public_key)

set(VLT_BUNDLE_PUBLIC_KEY "${VLT_BUNDLE_PUBLIC_KEY_DEFAULT}" CACHE STRING
    "web-bundle manifest verification key: base64 SubjectPublicKeyInfo, ECDSA P-256")
set(VLT_UPDATE_PUBLIC_KEY "${VLT_UPDATE_PUBLIC_KEY_DEFAULT}" CACHE STRING
    "application update key: base64 of a minisign public key file")

# A list of strings as the items of a C++ array initialiser, and its length.
macro(vlt_setting_list var count key)
  string(JSON n LENGTH "${VLT_SETTINGS_JSON}" ${key})
  set(${var} "")
  math(EXPR last "${n} - 1")
  foreach(i RANGE ${last})
    string(JSON t GET "${VLT_SETTINGS_JSON}" ${key} ${i})
    string(APPEND ${var} "\"${t}\", ")
  endforeach()
  set(${count} ${n})
endmacro()
vlt_setting_list(VLT_TLDS_CXX VLT_TLD_COUNT tlds)
vlt_setting_list(VLT_ICONS_CXX VLT_ICON_COUNT icons)

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.hpp @ONLY)
