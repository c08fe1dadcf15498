# Addresses and keys the program is built with. The defaults are the production values;
# tests point the speech service at a loopback server through TELLOWISP_SPEECH_URL at run time.
set(TELLOWISP_SPEECH_BASE_URL "https://api.groq.com/openai/v1" CACHE STRING "Speech service base URL")
set(TELLOWISP_MAKER_ORIGIN "https://tellowisp.app" CACHE STRING "The maker's server origin")
set(TELLOWISP_WEBSITE_URL "https://tellowisp.app" CACHE STRING "The maker's web site, shown by the update card")
set(TELLOWISP_REPORT_URL "${TELLOWISP_MAKER_ORIGIN}/api/tellowisp/usage" CACHE STRING "Usage report endpoint")
set(TELLOWISP_UPDATE_URL "${TELLOWISP_MAKER_ORIGIN}/tellowisp-updates/latest.json" CACHE STRING "Update manifest endpoint")
set(TELLOWISP_UPDATE_PUBKEY "" CACHE STRING "Update signing public key (base64 of the two-line key file)")
set(TELLOWISP_VERSION "${PROJECT_VERSION}")
