/*
 * Generates a network of made-up outlets in seven countries plus a few international ones, and
 * writes it as CSV tables with a JSON description and a readme. Outlets are created first, with
 * their roles and countries in parallel lists under the same index. Mentions are then drawn one at
 * a time: a source by how busy its role is, a type, and a target weighted by audience, closeness
 * and role. Repeated mentions merge into one edge until the wanted number of distinct edges
 * exists. Writing depends on the outlet order staying fixed, because mentions refer to outlets by
 * position.
 */
#include "channel_network.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <tuple>

#include "tables.h"
#include "zorva/base/json.h"
#include "zorva/base/rng.h"
#include "zorva/base/time.h"

namespace zorva::samples {

namespace {

struct Site {
  const char* name;
  const char* domain;
};

// One country's outlets: the last two websites are the fringe ones the anonymous
// aggregators feed on.
struct Country {
  const char* name;
  const char* language;
  // These become ids ending in the top-level part of the first website's domain, such as
  // "ch:praha_info.cz".
  std::array<const char*, 5> channels;
  // Order matters: positions 6 and 7 are given the fringe role, with smaller audiences and
  // different links.
  std::array<Site, 8> sites;
  std::array<const char*, 10> people;
  std::array<const char*, 4> aggregators;
};

// Names turn into ids through handle(), and nothing below checks for clashes. A new person,
// aggregator or domain stem must not give an account id that is already used, in any country. The
// length of this array also serves as the country number of the international outlets.
const std::array<Country, 7> kCountries{{
    {"Austria", "German",
     {"Alpen TV", "Donau 24", "Radio Wienerwald", "Kanal Steiermark", "Info Tirol"},
     {{{"Wiener Rundschau", "wienerrundschau.at"}, {"Grazer Bote", "grazerbote.at"},
       {"Linzer Tagblatt", "linzertagblatt.at"}, {"Salzburger Echo", "salzburgerecho.at"},
       {"Tiroler Abendpost", "tirolerabendpost.at"}, {"Donauwelle", "donauwelle.at"},
       {"Alpenblick", "alpenblick.at"}, {"Neue Wahrheit Österreich", "neuewahrheit.at"}}},
     {"Lukas Gruber", "Anna Huber", "Florian Wagner", "Katharina Pichler", "Stefan Moser", "Julia Steiner",
      "Markus Hofer", "Lena Berger", "Thomas Auer", "Sabine Lechner"},
     {"Österreich Aktuell", "Wien Insider", "Alpen Wahrheit", "News aus der Mitte"}},
    {"Germany", "German",
     {"Spree TV", "Nordkanal 24", "Radio Elbe", "Rhein Info", "Sachsen Direkt"},
     {{{"Berliner Morgen", "berlinermorgen.de"}, {"Hamburger Depesche", "hamburgerdepesche.de"},
       {"Münchner Blatt", "muenchnerblatt.de"}, {"Kölner Abendblick", "koelnerabendblick.de"},
       {"Sächsischer Bote", "saechsischerbote.de"}, {"Ostsee Digital", "ostseedigital.de"},
       {"Der Mittelweg", "mittelweg.de"}, {"Freie Stimme", "freiestimme.de"}}},
     {"Jonas Müller", "Sophie Schmidt", "Felix Schneider", "Marie Fischer", "Tobias Weber", "Laura Becker",
      "Jan Wolf", "Hanna Krüger", "Niklas Braun", "Clara Hoffmann"},
     {"Deutschland Heute", "Hauptstadt Ticker", "Klartext Kanal", "Wahrheit Jetzt"}},
    {"Czechia", "Czech",
     {"Vltava 24", "Kanál Morava", "Rádio Krkonoše", "Praha Info", "Zprávy Plus"},
     {{{"Pražský večer", "prazskyvecer.cz"}, {"Moravský kurýr", "moravskykuryr.cz"},
       {"Brněnský hlas", "brnenskyhlas.cz"}, {"Ostravský zpravodaj", "ostravskyzpravodaj.cz"},
       {"Plzeňský večerník", "plzenskyvecernik.cz"}, {"Český týdeník", "ceskytydenik.cz"},
       {"Náš přehled", "nasprehled.cz"}, {"Pravý list", "pravylist.cz"}}},
     {"Jan Novák", "Tereza Svobodová", "Petr Dvořák", "Lucie Černá", "Tomáš Procházka", "Eva Kučerová",
      "Martin Veselý", "Klára Horáková", "Jakub Marek", "Veronika Pokorná"},
     {"Česko dnes", "Pražský insider", "Nezávislé zprávy", "Hlas lidu online"}},
    {"Slovakia", "Slovak",
     {"Dunaj TV", "Kanál Tatry", "Rádio Váh", "Bratislava 24", "Správy Východ"},
     {{{"Bratislavský denník", "bratislavskydennik.sk"}, {"Košický kuriér", "kosickykurier.sk"},
       {"Tatranský hlas", "tatranskyhlas.sk"}, {"Žilinský spravodaj", "zilinskyspravodaj.sk"},
       {"Podunajské noviny", "podunajskenoviny.sk"}, {"Slovenský týždeň", "slovenskytyzden.sk"},
       {"Naše Slovensko", "naseslovensko.sk"}, {"Nová pravda", "novapravda.sk"}}},
     {"Peter Horváth", "Zuzana Kováčová", "Martin Varga", "Jana Tóthová", "Michal Baláž", "Katarína Szabóová",
      "Lukáš Molnár", "Mária Nagyová", "Andrej Lukáč", "Simona Hrašková"},
     {"Slovensko teraz", "Tatry insider", "Hlas ulice", "Pravda bez cenzúry"}},
    {"Hungary", "Hungarian",
     {"Duna Hírek TV", "Tisza 24", "Rádió Balaton", "Pest Info", "Alföld Csatorna"},
     {{{"Pesti Reggel", "pestireggel.hu"}, {"Debreceni Hírlap", "debrecenihirlap.hu"},
       {"Szegedi Futár", "szegedifutar.hu"}, {"Balatoni Krónika", "balatonikronika.hu"},
       {"Győri Figyelő", "gyorifigyelo.hu"}, {"Magyar Hét", "magyarhet.hu"},
       {"Mai Tükör", "maitukor.hu"}, {"Igaz Szó", "igazszo.hu"}}},
     {"Bence Nagy", "Eszter Kovács", "Dániel Tóth", "Réka Szabó", "Gábor Horváth", "Anna Varga",
      "Zoltán Kiss", "Petra Molnár", "Ádám Farkas", "Judit Balogh"},
     {"Magyarország most", "Budapesti bennfentes", "Hírfolyam", "Szabad Hang"}},
    {"Poland", "Polish",
     {"Wisła 24", "Kanał Bałtyk", "Radio Podhale", "Kraków Info", "Śląsk Teraz"},
     {{{"Warszawski Poranek", "warszawskiporanek.pl"}, {"Kurier Nadwiślański", "kuriernadwislanski.pl"},
       {"Krakowski Zwiastun", "krakowskizwiastun.pl"}, {"Gdański Obserwator", "gdanskiobserwator.pl"},
       {"Poznański Tydzień", "poznanskitydzien.pl"}, {"Łódzkie Wieści", "lodzkiewiesci.pl"},
       {"Nasz Głos Codzienny", "naszglos.pl"}, {"Prawda Ludowa", "prawdaludowa.pl"}}},
     {"Piotr Kowalski", "Anna Nowak", "Tomasz Wiśniewski", "Magdalena Wójcik", "Paweł Kamiński",
      "Katarzyna Lewandowska", "Michał Zieliński", "Agnieszka Szymańska", "Krzysztof Dąbrowski", "Ewa Kozłowska"},
     {"Polska dziś", "Warszawski insider", "Głos ulicy", "Wolne media"}},
    {"Slovenia", "Slovene",
     {"Sava TV", "Kanal Triglav", "Radio Drava", "Ljubljana 24", "Info Primorska"},
     {{{"Ljubljanski glas", "ljubljanskiglas.si"}, {"Mariborski kurir", "mariborskikurir.si"},
       {"Celjski tednik", "celjskitednik.si"}, {"Primorski val", "primorskival.si"},
       {"Gorenjski odmev", "gorenjskiodmev.si"}, {"Slovenski pregled", "slovenskipregled.si"},
       {"Naš čas", "nascas.si"}, {"Resnica danes", "resnicadanes.si"}}},
     {"Luka Novak", "Nina Horvat", "Matej Kovačič", "Maja Krajnc", "Rok Zupančič", "Eva Potočnik",
      "Jure Mlakar", "Ana Kos", "Tilen Vidmar", "Sara Golob"},
     {"Slovenija zdaj", "Ljubljanski insajder", "Glas ljudstva", "Neodvisne novice"}},
}};

// An ASCII handle from a name: letters without their accents, words joined by "_".
std::string handle(std::string_view name) {
  // The transparent comparator lets find() take a string_view without building a string. A letter
  // outside ASCII that is missing here is dropped from the handle, so new names may need new
  // entries.
  static const std::map<std::string, char, std::less<>> kFold{
      {"á", 'a'}, {"ä", 'a'}, {"ą", 'a'}, {"č", 'c'}, {"ć", 'c'}, {"ď", 'd'}, {"é", 'e'}, {"ě", 'e'}, {"ę", 'e'},
      {"í", 'i'}, {"ľ", 'l'}, {"ł", 'l'}, {"ň", 'n'}, {"ń", 'n'}, {"ó", 'o'}, {"ö", 'o'}, {"ő", 'o'}, {"ř", 'r'},
      {"š", 's'}, {"ś", 's'}, {"ť", 't'}, {"ú", 'u'}, {"ů", 'u'}, {"ü", 'u'}, {"ű", 'u'}, {"ý", 'y'}, {"ž", 'z'},
      {"ź", 'z'}, {"ż", 'z'}, {"Á", 'a'}, {"Č", 'c'}, {"Ł", 'l'}, {"Ö", 'o'}, {"Ś", 's'}, {"Š", 's'}, {"Ž", 'z'},
      {"Ú", 'u'}, {"É", 'e'}, {"Ä", 'a'}};
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // ASCII letters and digits are lowered, and a run of other ASCII characters becomes a single
    // "_", never at the start. "Hanna Krüger" gives "hanna_kruger". The unsigned cast above
    // matters, because std::isalnum is undefined for negative values.
    if (c < 0x80) {
      if (std::isalnum(c)) out += static_cast<char>(std::tolower(c));
      else if (!out.empty() && out.back() != '_') out += '_';
      ++i;
      continue;
    }
    // The lead byte of a UTF-8 character tells its length: from 0xF0 four bytes, from 0xE0 three,
    // otherwise two. Skipping whole characters keeps the loop from reading a continuation byte as
    // a letter.
    const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (const auto it = kFold.find(name.substr(i, len)); it != kFold.end()) out += it->second;
    i += len;
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

// Gives "cz" for "prazskyvecer.cz". Without a dot, rfind returns npos, adding 1 wraps to 0, and
// the whole text comes back. The result points into the argument, so it must not outlive it.
std::string_view top_level(std::string_view domain) { return domain.substr(domain.rfind('.') + 1); }

// Puts every random choice of the network on one generator. A copy would repeat the same numbers,
// so callers share a single object by reference.
class OutletRng {
 public:
  explicit OutletRng(std::uint64_t seed) : g_(seed) {}
  double uniform() { return g_.uniform(); }
  std::size_t below(std::size_t k) { return static_cast<std::size_t>(g_.below(k)); }
  // Spreads values evenly over ratios instead of differences, so small numbers are common and
  // large ones rare. Between 1 and 60, a draw of 0.5 gives sqrt(60) = 7.75, rounded to 8. The
  // lower bound must be above 0.
  std::int64_t log_between(double lo, double hi) {
    return static_cast<std::int64_t>(std::round(lo * std::pow(hi / lo, uniform())));
  }
  // An index drawn in proportion to the weights.
  std::size_t weighted(const std::vector<double>& w) {
    double total = 0;
    for (const double x : w) total += x;
    // Walks along the weights until the draw falls inside one. With weights 2, 0, 3 and a draw of
    // 2.5, the first takes 2 off, the 0 cannot match, and 0.5 < 3 selects index 2.
    double u = uniform() * total;
    for (std::size_t i = 0; i < w.size(); ++i) {
      if (u < w[i]) return i;
      u -= w[i];
    }
    // Reached when rounding uses up the weights or all of them are 0. The last index can then have
    // weight 0, which the caller must check. The list must not be empty.
    return w.size() - 1;
  }

 private:
  rng::Xoshiro256 g_;
};

// The order is used as an index into kBusy, so a new or moved role needs the same change there.
enum class Role : std::uint8_t { Channel, Site, Fringe, Official, Person, Aggregator };

constexpr std::int64_t kStart = 1'767'225'600;        // 1 January 2026
constexpr std::int64_t kSpan = 181 * 86'400;          // to the end of June

}  // namespace

// All draws come from r in sequence, so adding, removing or moving one changes everything
// generated after it.
ChannelNetwork channel_network(std::uint64_t seed) {
  OutletRng r(seed);
  ChannelNetwork net;
  std::vector<Role> roles;
  std::vector<std::size_t> country_of;  // 7 for the international outlets
  const auto add = [&](std::string id, std::string name, const char* kind, const char* country, const char* language,
                       Role role, std::size_t c, std::int64_t audience) {
    // Adds one outlet and its entries in roles and country_of. The three lists must grow together,
    // since later code looks up all of them with the same index. Founding years start at 2019 for
    // aggregators and at 1950 for the rest.
    net.outlets.push_back({std::move(id), std::move(name), kind, country, language, audience,
                           role == Role::Aggregator ? 2019 + static_cast<std::int64_t>(r.below(6))
                                                    : 1950 + static_cast<std::int64_t>(r.below(72))});
    roles.push_back(role);
    country_of.push_back(c);
  };
  std::vector<std::array<std::uint32_t, 2>> officials;  // (account, its website)
  for (std::size_t c = 0; c < kCountries.size(); ++c) {
    const Country& k = kCountries[c];
    for (const char* ch : k.channels)
      add(fmt::format("ch:{}.{}", handle(ch), top_level(k.sites[0].domain)), ch, "news channel", k.name, k.language,
          Role::Channel, c, r.log_between(20'000, 900'000));
    for (std::size_t s = 0; s < k.sites.size(); ++s) {
      const bool fringe = s >= 6;
      add(fmt::format("web:{}", k.sites[s].domain), k.sites[s].name, "website", k.name, k.language,
          fringe ? Role::Fringe : Role::Site, c, r.log_between(fringe ? 5'000 : 40'000, fringe ? 200'000 : 2'000'000));
      // Taken before the account is added, while the website is still the last outlet.
      const auto site = static_cast<std::uint32_t>(net.outlets.size() - 1);
      std::string domain = k.sites[s].domain;
      // The account is named after the domain up to its first dot: "grazerbote.at" gives
      // "acc:@grazerbote".
      add("acc:@" + domain.substr(0, domain.find('.')), k.sites[s].name, "account", k.name, k.language, Role::Official,
          c, r.log_between(10'000, 400'000));
      officials.push_back({static_cast<std::uint32_t>(net.outlets.size() - 1), site});
    }
    for (const char* p : k.people)
      add("acc:@" + handle(p), p, "account", k.name, k.language, Role::Person, c, r.log_between(2'000, 150'000));
    for (const char* a : k.aggregators)
      add("acc:@" + handle(a), a, "account", k.name, k.language, Role::Aggregator, c, r.log_between(5'000, 80'000));
  }
  // One past the last country. It is only compared with other country numbers and must not index
  // kCountries.
  const std::size_t intl = kCountries.size();
  add("ch:ce_wire", "CE Wire", "news channel", "International", "English", Role::Channel, intl, 600'000);
  add("web:cemonitor.eu", "Central Europe Monitor", "website", "International", "English", Role::Site, intl,
      1'200'000);
  add("web:danubedispatch.eu", "Danube Dispatch", "website", "International", "English", Role::Site, intl, 400'000);
  add("acc:@visegrad_brief", "Visegrad Brief", "account", "International", "English", Role::Person, intl, 90'000);
  add("acc:@carpathian_watch", "Carpathian Watch", "account", "International", "English", Role::Aggregator, intl,
      30'000);

  // Seven countries with 35 outlets each and five international ones make 250. The weight lists
  // below take this size, so no outlet may be added after this point.
  const std::size_t n = net.outlets.size();
  // Finds the edge for a source, target and type. It stores positions, not pointers, because
  // net.mentions moves its elements as it grows.
  std::map<std::tuple<std::uint32_t, std::uint32_t, std::string>, std::size_t> index;
  const auto mention = [&](std::uint32_t s, std::uint32_t t, const char* type, std::int64_t weight, std::int64_t at) {
    const auto key = std::make_tuple(s, t, std::string(type));
    if (const auto it = index.find(key); it != index.end()) {
      // A repeat adds its weight and keeps the earlier time: weights 5 and 3 leave one edge of
      // weight 8. The edge count does not change.
      Mention& m = net.mentions[it->second];
      m.weight += weight;
      m.time = std::min(m.time, at);
      return;
    }
    index.emplace(key, net.mentions.size());
    net.mentions.push_back({s, t, type, weight, at});
  };
  const auto moment = [&] { return kStart + static_cast<std::int64_t>(r.below(kSpan)); };
  // Every outlet's account links to its own site, often.
  for (const auto& [account, site] : officials) mention(account, site, "links", r.log_between(40, 400), moment());

  // Who is busy: aggregators most, then channels and sites.
  std::vector<double> activity(n);
  for (std::size_t i = 0; i < n; ++i) {
    // One weight per Role, in the enum's order. An aggregator is picked as source four times as
    // often as an outlet's own account.
    static constexpr std::array<double, 6> kBusy{2.0, 2.0, 1.5, 1.0, 1.5, 4.0};
    activity[i] = kBusy[static_cast<std::size_t>(roles[i])];
  }
  // Fringe sites count as websites here, so they can be linked to and they choose mention types as
  // other sites do.
  const auto is_site = [&](std::size_t i) { return roles[i] == Role::Site || roles[i] == Role::Fringe; };
  const auto affinity = [&](std::size_t a, std::size_t b) {
    // Comes first so that two international outlets, which share a country number, get 1.0 and not
    // the 0.3 of the next test.
    if (country_of[a] == country_of[b]) return 1.0;
    if (country_of[a] == intl || country_of[b] == intl) return 0.3;
    if (net.outlets[a].language == net.outlets[b].language) return 0.35;  // Austria and Germany
    const auto pair = std::minmax(net.outlets[a].language, net.outlets[b].language);
    // Sorting both pairs makes the order of the two outlets irrelevant. std::minmax returns
    // references, and the temporary strings here live only until the comparison ends, so their
    // pair must not be stored in a variable.
    if (pair == std::minmax(std::string("Czech"), std::string("Slovak"))) return 0.35;
    return 0.05;
  };
  std::vector<double> w(n);
  // Counts distinct edges, including the account links made above, and merged repeats do not
  // advance it. kChannelEdges must stay below the number of possible edges, or the loop would not
  // end.
  while (net.mentions.size() < kChannelEdges) {
    const std::size_t s = r.weighted(activity);
    const Role role = roles[s];
    const char* type;
    bool want_site;
    const double u = r.uniform();
    if (is_site(s)) {
      type = u < 0.6 ? "links" : "cites";
      // The second draw happens only for cites, because || stops early. Sites thus make about 60 %
      // links to sites, 20 % cites of sites and 20 % cites of channels.
      want_site = u < 0.6 || r.uniform() < 0.5;
    } else if (role == Role::Channel) {
      type = u < 0.5 ? "cites" : "reposts";
      // Channels cite half of the time, 60 % of that going to websites and the rest to other
      // channels. Their reposts never target a website.
      want_site = u < 0.5 && r.uniform() < 0.6;
    } else {
      type = u < 0.6 ? "reposts" : "links";
      want_site = u >= 0.6;
    }
    for (std::size_t t = 0; t < n; ++t) {
      const Role tr = roles[t];
      // Cites that do not go to a site go to channels only, while reposts may reach channels and
      // any account. The string_view is needed because == on two const char* would compare
      // addresses.
      const bool fits = want_site ? is_site(t)
                                  : (std::string_view(type) == "cites" ? tr == Role::Channel
                                                                        : tr != Role::Site && tr != Role::Fringe);
      if (t == s || !fits) {
        // w is reused between rounds, so an excluded target needs its old weight cleared. This
        // also keeps an outlet from mentioning itself.
        w[t] = 0;
        continue;
      }
      // The square root softens the pull of size: an audience 100 times larger weighs 10 times
      // more.
      double x = std::sqrt(static_cast<double>(net.outlets[t].audience)) * affinity(s, t);
      // The aggregators feed on the fringe and on one another; everyone else mostly not.
      const bool fringe_target = tr == Role::Fringe || tr == Role::Aggregator;
      // Fringe sites as sources get the same preference as aggregators. For a fringe target with
      // 10'000 readers in the same country, an aggregator sees 100 x 6 = 600 and a person 100 x
      // 0.3 = 30.
      if (role == Role::Aggregator || role == Role::Fringe) x *= fringe_target ? 6.0 : 0.5;
      else if (fringe_target) x *= 0.3;
      w[t] = x;
    }
    const auto t = static_cast<std::uint32_t>(r.weighted(w));
    // Drops the round when weighted() fell back to its last index and that outlet was excluded.
    // Otherwise a self-mention or an unfitting type could get in.
    if (w[t] == 0) continue;
    mention(static_cast<std::uint32_t>(s), t, type, r.log_between(1, 60), moment());
  }
  // Has to come after the last mention() call, because sorting moves the edges and leaves the
  // positions in index stale. Edges with equal times keep the order in which they were made.
  std::stable_sort(net.mentions.begin(), net.mentions.end(),
                   [](const Mention& a, const Mention& b) { return a.time < b.time; });
  return net;
}

Result<void, std::string> write_channels(const ChannelNetwork& net, const std::filesystem::path& folder) {
  // The column order must match the format arguments below, and the names must match those
  // declared in the table set.
  std::string nodes = "id,name,kind,country,language,audience,founded\n";
  for (const Outlet& o : net.outlets)
    fmt::format_to(std::back_inserter(nodes), "{},{},{},{},{},{},{}\n", o.id, csv_field(o.name), o.kind, o.country,
                   o.language, o.audience, o.founded);
  std::string edges = "source,target,type,weight,time\n";
  for (const Mention& m : net.mentions) {
    // Edges are written with the outlets' ids in place of positions, so net.outlets must still be
    // in the order it had when the mentions were made. Only names go through csv_field; ids, types
    // and numbers are written as they are.
    fmt::format_to(std::back_inserter(edges), "{},{},{},{},", net.outlets[m.source].id, net.outlets[m.target].id,
                   m.type, m.weight);
    time::append_seconds_text(edges, m.time, time::TextStyle::rfc3339());
    edges += '\n';
  }
  namespace decl = import::decl;
  // Describes the two CSV files for import: which columns are ids and endpoints, and what type
  // each property has. A column added to a header needs a declaration here too.
  decl::TableSet set;
  set.format = std::string(decl::kTableSetFormat);
  set.format_version = decl::kTableSetVersion;
  set.directed = true;
  set.name = "Channel Network";
  decl::NodeTable table;
  table.path = "nodes.csv";
  table.id = decl::IdDecl{"id", decl::IdType::Utf8};
  table.label = "name";
  table.properties = {{"name", column("text")},         {"kind", column("category")},
                      {"country", column("category")},  {"language", column("category")},
                      {"audience", column("i64")},      {"founded", column("i64")}};
  set.nodes = std::move(table);
  set.edges.path = "edges.csv";
  set.edges.source = "source";
  set.edges.target = "target";
  set.edges.properties = {{"type", column("category")}, {"weight", column("i64")}, {"time", column("timestamp", "s")}};
  // Roles point at edge columns by name and say how to read them: the weight is a count and the
  // time marks an event.
  set.edges.roles.type = "type";
  set.edges.roles.weight = store::roles::WeightDecl{"weight", store::semantics::WeightKind::Count};
  set.edges.roles.time = store::roles::TimeDecl{"time", std::nullopt, store::roles::TimeSemantics::Event};
  // Fixed text, not derived from the data. It repeats the period set by kStart and kSpan, the
  // mention types and the columns, so a change to any of them has to be made here as well.
  const std::string about =
      "# Channel Network\n\n"
      "The news channels, websites and accounts of a fictional Central European media landscape, and who\n"
      "reposts, cites and links to whom from January to June 2026. Every outlet, person and account is made\n"
      "up; the countries and languages are real.\n\n"
      "Node properties: `name`, `kind` (news channel, website, account), `country`, `language`, `audience`\n"
      "(followers or monthly readers) and `founded`. Edges: the type `reposts`, `cites` or `links`, the\n"
      "`weight` (how many times) and the `time` of the first one.\n";
  // The result of write_files goes straight back to the caller, so a failed write is reported
  // there.
  return write_files(folder, {{"nodes.csv", std::move(nodes)}, {"edges.csv", std::move(edges)},
                              {"graph.json", json::to_pretty(set)}, {"README.md", about}});
}

}  // namespace zorva::samples
