// A provider whose values are longer than the fields of the settings record.
#define VLM_PROVIDER_SCHEMA_NAME u"VelmoraMeter.sqlite"
// 100 characters, the field holds 80.
#define VLM_PROVIDER_HOSTNAME                                                                      \
  u"hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh" \
  u"hhhhhhh"
// Exactly the 60 of its field.
#define VLM_PROVIDER_USERNAME u"uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu"
// "a", 39 two-byte characters and a three-byte one: 82 bytes for a field of 80.
#define VLM_PROVIDER_PASSWORD \
  u"a"                        \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u00e9"                   \
  u"\u20ac"
#include "provider/VLMEmbedDB.cpp"
