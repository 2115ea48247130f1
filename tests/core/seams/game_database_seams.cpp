/*
 * Counts YAML parses and still performs them; the count is never reset here, so compare it before
 * and after.
 */
#include "game_database_seams.h"

#include "core/system/yaml_reader.h"

#include "seam.h"

u32 GameDatabaseSeams::yaml_parse_calls = 0;

QB_SEAM(YAMLReader_Parse, YAMLReader::Node, (std::string_view text, const YAMLReader::ErrorHandlers& handlers))
{
  GameDatabaseSeams::yaml_parse_calls++;
  return QB_REAL(YAMLReader_Parse)(text, handlers);
}
