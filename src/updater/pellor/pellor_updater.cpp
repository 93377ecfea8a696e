/*
 * Hands the updater its message set and registers the embedded translation catalogs. Each locale
 * name is registered with the catalog under a numeric resource id. Several names share one id, so
 * they are served by the same catalog. The catalog's own lookup decides which registered name a
 * user's locale matches.
 */
#include "updater/pellor/pellor_updater.h"

#include <utility>

namespace ombrix::updater::pellor {

// Returns the member by reference, so the messages live as long as this updater.
const UpdaterMessages& PellorUpdater::GetMessages() const { return messages; }

void PellorUpdater::RegisterCatalogs(locale::posix::EmbeddedMessageCatalog& catalog) const {
  // Names that map to the same id share a catalog: en_GB and en_UK both give 204, and zh, zh_CN
  // and zh_SG all give 222.
  static const std::pair<const char*, std::uint16_t> kLocales[] = {
      {"cs", 201},    {"de", 202},    {"el", 203},    {"en_GB", 204}, {"en_UK", 204}, {"es", 206},    {"es_AR", 205},
      {"es_BO", 205}, {"es_CL", 205}, {"es_CO", 205}, {"es_CR", 205}, {"es_DO", 205}, {"es_EC", 205}, {"es_SV", 205},
      {"es_GT", 205}, {"es_HN", 205}, {"es_MX", 205}, {"es_NI", 205}, {"es_PA", 205}, {"es_PY", 205}, {"es_PE", 205},
      {"es_PR", 205}, {"es_UY", 205}, {"es_VE", 205}, {"es_ES", 206}, {"fi", 207},    {"fr", 208},    {"hu", 209},
      {"it", 210},    {"ja", 211},    {"ko", 212},    {"nb", 214},    {"nl", 213},    {"nn", 214},    {"no", 214},
      {"pl", 215},    {"pt", 216},    {"ro", 217},    {"ru", 218},    {"sv", 219},    {"th", 220},    {"tr", 221},
      {"zh", 222},    {"zh_CN", 222}, {"zh_SG", 222}, {"zh_TW", 223}, {"zh_HK", 223}, {"zh_MO", 223}};
  // Registered in table order. Duplicate ids are expected, but each name appears only once.
  for (const auto& [name, id] : kLocales) catalog.Register(name, id);
}

}  // namespace ombrix::updater::pellor
