/*
 * Turns country codes into flag pictures and into translated names. Flags live in one map for the
 * whole process: forCountry() lower-cases the code and adds an entry at the first request, and
 * pixmap() looks for the picture when it is first asked for, storing the fall-back if there is
 * none. Names take another path: countryName() scans a fixed table and translates the match on
 * each call. The two share no data, so a code can have a flag without a name or the reverse.
 * Nothing here takes a lock, and QPixmap belongs to the GUI thread, so the flag calls do too.
 */
#include "country_flag.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <map>

// Defines the function zvFlags() that the logging calls below use. The quoted name is what Qt's
// logging rules match, so changing it detaches existing filter rules.
Q_LOGGING_CATEGORY(zvFlags, "zorvane.gui.flags")

namespace {
// Entries are never removed, so references handed out stay valid.
std::map<QString, CCountryFlag>& cache()
{
    // Built at the first call, so code that runs during static initialisation can reach it as
    // well. std::map does not move its elements when it grows; a container that does, such as a
    // vector, would leave the references returned by forCountry() dangling.
    static std::map<QString, CCountryFlag> flags;
    return flags;
}

// One picture shared by each code that has no flag of its own. The result is not null even if the
// resource is missing, and pixmap() relies on that when it copies it into an entry. QPixmap needs
// a running GUI application, so the first call must come after that exists.
const QPixmap& fallbackImage()
{
    // The lambda is called on the spot, so the picture can be const although it takes several
    // steps to make. It runs once, which also means the warning below appears at most once.
    static const QPixmap image = [] {
        QPixmap p(":/GeoIP_Flags/default.png");
        // A failed load raises no error; it shows only as a null pixmap, for a missing file and
        // for an unreadable one alike.
        if (p.isNull()) {
            // Still something to draw: a grey 16 x 11 frame.
            qCWarning(zvFlags) << "fall-back flag picture missing";
            p = QPixmap(16, 11);
            // A pixmap created from a size alone has undefined contents, so it has to be filled
            // before anyone draws it.
            p.fill(QColor(0xe4, 0xe8, 0xeb));
        }
        return p;
    }();
    return image;
}

// Holds pointers to string literals only, so the table needs no memory of its own for the texts
// and nothing has to be freed.
struct country_t {
    // Two lower-case letters. countryName() lower-cases its input and not this field, so a code
    // written here in capitals would never match.
    const char* code;
    // The English text is also the key under which the translation is found. Rewording it makes
    // the existing translations miss, and users see the English text until the translation files
    // follow.
    const char* name;
};

// QT_TRANSLATE_NOOP only marks the text for Qt's translation tools and leaves it unchanged; the
// actual translation happens in countryName(), which must use the same context string. Lookup does
// not depend on the order of the rows, but if a code stood here twice the first row would win. A
// new row brings a name only: its flag is a separate resource picture named after the code. Names
// can repeat, as for "cd" and "cg", so do not use them as keys.
const country_t countries[] = {
    {"ad", QT_TRANSLATE_NOOP("Strings::Countries", "Andorra")},
    {"ae", QT_TRANSLATE_NOOP("Strings::Countries", "United Arab Emirates")},
    {"af", QT_TRANSLATE_NOOP("Strings::Countries", "Afghanistan")},
    {"ag", QT_TRANSLATE_NOOP("Strings::Countries", "Antigua And Barbuda")},
    {"ai", QT_TRANSLATE_NOOP("Strings::Countries", "Anguilla")},
    {"al", QT_TRANSLATE_NOOP("Strings::Countries", "Albania")},
    {"am", QT_TRANSLATE_NOOP("Strings::Countries", "Armenia")},
    {"ao", QT_TRANSLATE_NOOP("Strings::Countries", "Angola")},
    {"aq", QT_TRANSLATE_NOOP("Strings::Countries", "Antarctica")},
    {"ar", QT_TRANSLATE_NOOP("Strings::Countries", "Argentina")},
    {"as", QT_TRANSLATE_NOOP("Strings::Countries", "American Samoa")},
    {"at", QT_TRANSLATE_NOOP("Strings::Countries", "Austria")},
    {"au", QT_TRANSLATE_NOOP("Strings::Countries", "Australia")},
    {"aw", QT_TRANSLATE_NOOP("Strings::Countries", "Aruba")},
    {"ax", QT_TRANSLATE_NOOP("Strings::Countries", "Aland Islands")},
    {"az", QT_TRANSLATE_NOOP("Strings::Countries", "Azerbaijan")},
    {"ba", QT_TRANSLATE_NOOP("Strings::Countries", "Bosnia And Herzegovina")},
    {"bb", QT_TRANSLATE_NOOP("Strings::Countries", "Barbados")},
    {"bd", QT_TRANSLATE_NOOP("Strings::Countries", "Bangladesh")},
    {"be", QT_TRANSLATE_NOOP("Strings::Countries", "Belgium")},
    {"bf", QT_TRANSLATE_NOOP("Strings::Countries", "Burkina Faso")},
    {"bg", QT_TRANSLATE_NOOP("Strings::Countries", "Bulgaria")},
    {"bh", QT_TRANSLATE_NOOP("Strings::Countries", "Bahrain")},
    {"bi", QT_TRANSLATE_NOOP("Strings::Countries", "Burundi")},
    {"bj", QT_TRANSLATE_NOOP("Strings::Countries", "Benin")},
    {"bl", QT_TRANSLATE_NOOP("Strings::Countries", "Saint Barthelemy")},
    {"bm", QT_TRANSLATE_NOOP("Strings::Countries", "Bermuda")},
    {"bn", QT_TRANSLATE_NOOP("Strings::Countries", "Brunei Darussalam")},
    {"bo", QT_TRANSLATE_NOOP("Strings::Countries", "Bolivia")},
    {"bq", QT_TRANSLATE_NOOP("Strings::Countries", "Bonaire")},
    {"br", QT_TRANSLATE_NOOP("Strings::Countries", "Brazil")},
    {"bs", QT_TRANSLATE_NOOP("Strings::Countries", "Bahamas")},
    {"bt", QT_TRANSLATE_NOOP("Strings::Countries", "Bhutan")},
    {"bv", QT_TRANSLATE_NOOP("Strings::Countries", "Bouvet Island")},
    {"bw", QT_TRANSLATE_NOOP("Strings::Countries", "Botswana")},
    {"by", QT_TRANSLATE_NOOP("Strings::Countries", "Belarus")},
    {"bz", QT_TRANSLATE_NOOP("Strings::Countries", "Belize")},
    {"ca", QT_TRANSLATE_NOOP("Strings::Countries", "Canada")},
    {"cc", QT_TRANSLATE_NOOP("Strings::Countries", "Cocos (Keeling) Islands")},
    {"cd", QT_TRANSLATE_NOOP("Strings::Countries", "Congo")},
    {"cf", QT_TRANSLATE_NOOP("Strings::Countries", "Central African Republic")},
    {"cg", QT_TRANSLATE_NOOP("Strings::Countries", "Congo")},
    {"ch", QT_TRANSLATE_NOOP("Strings::Countries", "Switzerland")},
    {"ci", QT_TRANSLATE_NOOP("Strings::Countries", "Cote D'Ivoire")},
    {"ck", QT_TRANSLATE_NOOP("Strings::Countries", "Cook Islands")},
    {"cl", QT_TRANSLATE_NOOP("Strings::Countries", "Chile")},
    {"cm", QT_TRANSLATE_NOOP("Strings::Countries", "Cameroon")},
    {"cn", QT_TRANSLATE_NOOP("Strings::Countries", "China")},
    {"co", QT_TRANSLATE_NOOP("Strings::Countries", "Colombia")},
    {"cr", QT_TRANSLATE_NOOP("Strings::Countries", "Costa Rica")},
    {"cu", QT_TRANSLATE_NOOP("Strings::Countries", "Cuba")},
    {"cv", QT_TRANSLATE_NOOP("Strings::Countries", "Cape Verde")},
    {"cw", QT_TRANSLATE_NOOP("Strings::Countries", "Curacao")},
    {"cx", QT_TRANSLATE_NOOP("Strings::Countries", "Christmas Island")},
    {"cy", QT_TRANSLATE_NOOP("Strings::Countries", "Cyprus")},
    {"cz", QT_TRANSLATE_NOOP("Strings::Countries", "Czech Republic")},
    {"de", QT_TRANSLATE_NOOP("Strings::Countries", "Germany")},
    {"dj", QT_TRANSLATE_NOOP("Strings::Countries", "Djibouti")},
    {"dk", QT_TRANSLATE_NOOP("Strings::Countries", "Denmark")},
    {"dm", QT_TRANSLATE_NOOP("Strings::Countries", "Dominica")},
    {"do", QT_TRANSLATE_NOOP("Strings::Countries", "Dominican Republic")},
    {"dz", QT_TRANSLATE_NOOP("Strings::Countries", "Algeria")},
    {"ec", QT_TRANSLATE_NOOP("Strings::Countries", "Ecuador")},
    {"ee", QT_TRANSLATE_NOOP("Strings::Countries", "Estonia")},
    {"eg", QT_TRANSLATE_NOOP("Strings::Countries", "Egypt")},
    {"eh", QT_TRANSLATE_NOOP("Strings::Countries", "Western Sahara")},
    {"er", QT_TRANSLATE_NOOP("Strings::Countries", "Eritrea")},
    {"es", QT_TRANSLATE_NOOP("Strings::Countries", "Spain")},
    {"et", QT_TRANSLATE_NOOP("Strings::Countries", "Ethiopia")},
    {"eu", QT_TRANSLATE_NOOP("Strings::Countries", "Europe")},
    {"fi", QT_TRANSLATE_NOOP("Strings::Countries", "Finland")},
    {"fj", QT_TRANSLATE_NOOP("Strings::Countries", "Fiji")},
    {"fk", QT_TRANSLATE_NOOP("Strings::Countries", "Falkland Islands (Malvinas)")},
    {"fm", QT_TRANSLATE_NOOP("Strings::Countries", "Micronesia")},
    {"fo", QT_TRANSLATE_NOOP("Strings::Countries", "Faroe Islands")},
    {"fr", QT_TRANSLATE_NOOP("Strings::Countries", "France")},
    {"ga", QT_TRANSLATE_NOOP("Strings::Countries", "Gabon")},
    {"gb", QT_TRANSLATE_NOOP("Strings::Countries", "United Kingdom")},
    {"gd", QT_TRANSLATE_NOOP("Strings::Countries", "Grenada")},
    {"ge", QT_TRANSLATE_NOOP("Strings::Countries", "Georgia")},
    {"gf", QT_TRANSLATE_NOOP("Strings::Countries", "French Guiana")},
    {"gg", QT_TRANSLATE_NOOP("Strings::Countries", "Guernsey")},
    {"gh", QT_TRANSLATE_NOOP("Strings::Countries", "Ghana")},
    {"gi", QT_TRANSLATE_NOOP("Strings::Countries", "Gibraltar")},
    {"gl", QT_TRANSLATE_NOOP("Strings::Countries", "Greenland")},
    {"gm", QT_TRANSLATE_NOOP("Strings::Countries", "Gambia")},
    {"gn", QT_TRANSLATE_NOOP("Strings::Countries", "Guinea")},
    {"gp", QT_TRANSLATE_NOOP("Strings::Countries", "Guadeloupe")},
    {"gq", QT_TRANSLATE_NOOP("Strings::Countries", "Equatorial Guinea")},
    {"gr", QT_TRANSLATE_NOOP("Strings::Countries", "Greece")},
    {"gs", QT_TRANSLATE_NOOP("Strings::Countries", "South Georgia And The South Sandwich Islands")},
    {"gt", QT_TRANSLATE_NOOP("Strings::Countries", "Guatemala")},
    {"gu", QT_TRANSLATE_NOOP("Strings::Countries", "Guam")},
    {"gw", QT_TRANSLATE_NOOP("Strings::Countries", "Guinea-Bissau")},
    {"gy", QT_TRANSLATE_NOOP("Strings::Countries", "Guyana")},
    {"hk", QT_TRANSLATE_NOOP("Strings::Countries", "Hong Kong")},
    {"hm", QT_TRANSLATE_NOOP("Strings::Countries", "Heard Island And Mcdonald Islands")},
    {"hn", QT_TRANSLATE_NOOP("Strings::Countries", "Honduras")},
    {"hr", QT_TRANSLATE_NOOP("Strings::Countries", "Croatia")},
    {"ht", QT_TRANSLATE_NOOP("Strings::Countries", "Haiti")},
    {"hu", QT_TRANSLATE_NOOP("Strings::Countries", "Hungary")},
    {"id", QT_TRANSLATE_NOOP("Strings::Countries", "Indonesia")},
    {"ie", QT_TRANSLATE_NOOP("Strings::Countries", "Ireland")},
    {"il", QT_TRANSLATE_NOOP("Strings::Countries", "Israel")},
    {"im", QT_TRANSLATE_NOOP("Strings::Countries", "Isle Of Man")},
    {"in", QT_TRANSLATE_NOOP("Strings::Countries", "India")},
    {"io", QT_TRANSLATE_NOOP("Strings::Countries", "British Indian Ocean Territory")},
    {"iq", QT_TRANSLATE_NOOP("Strings::Countries", "Iraq")},
    {"ir", QT_TRANSLATE_NOOP("Strings::Countries", "Iran, Islamic Republic Of")},
    {"is", QT_TRANSLATE_NOOP("Strings::Countries", "Iceland")},
    {"it", QT_TRANSLATE_NOOP("Strings::Countries", "Italy")},
    {"je", QT_TRANSLATE_NOOP("Strings::Countries", "Jersey")},
    {"jm", QT_TRANSLATE_NOOP("Strings::Countries", "Jamaica")},
    {"jo", QT_TRANSLATE_NOOP("Strings::Countries", "Jordan")},
    {"jp", QT_TRANSLATE_NOOP("Strings::Countries", "Japan")},
    {"ke", QT_TRANSLATE_NOOP("Strings::Countries", "Kenya")},
    {"kg", QT_TRANSLATE_NOOP("Strings::Countries", "Kyrgyzstan")},
    {"kh", QT_TRANSLATE_NOOP("Strings::Countries", "Cambodia")},
    {"ki", QT_TRANSLATE_NOOP("Strings::Countries", "Kiribati")},
    {"km", QT_TRANSLATE_NOOP("Strings::Countries", "Comoros")},
    {"kn", QT_TRANSLATE_NOOP("Strings::Countries", "Saint Kitts And Nevis")},
    {"kp", QT_TRANSLATE_NOOP("Strings::Countries", "Korea,")},
    {"kr", QT_TRANSLATE_NOOP("Strings::Countries", "Korea")},
    {"kw", QT_TRANSLATE_NOOP("Strings::Countries", "Kuwait")},
    {"ky", QT_TRANSLATE_NOOP("Strings::Countries", "Cayman Islands")},
    {"kz", QT_TRANSLATE_NOOP("Strings::Countries", "Kazakhstan")},
    {"la", QT_TRANSLATE_NOOP("Strings::Countries", "Lao People'S Democratic Republic")},
    {"lb", QT_TRANSLATE_NOOP("Strings::Countries", "Lebanon")},
    {"lc", QT_TRANSLATE_NOOP("Strings::Countries", "Saint Lucia")},
    {"li", QT_TRANSLATE_NOOP("Strings::Countries", "Liechtenstein")},
    {"lk", QT_TRANSLATE_NOOP("Strings::Countries", "Sri Lanka")},
    {"lr", QT_TRANSLATE_NOOP("Strings::Countries", "Liberia")},
    {"ls", QT_TRANSLATE_NOOP("Strings::Countries", "Lesotho")},
    {"lt", QT_TRANSLATE_NOOP("Strings::Countries", "Lithuania")},
    {"lu", QT_TRANSLATE_NOOP("Strings::Countries", "Luxembourg")},
    {"lv", QT_TRANSLATE_NOOP("Strings::Countries", "Latvia")},
    {"ly", QT_TRANSLATE_NOOP("Strings::Countries", "Libya")},
    {"ma", QT_TRANSLATE_NOOP("Strings::Countries", "Morocco")},
    {"mc", QT_TRANSLATE_NOOP("Strings::Countries", "Monaco")},
    {"md", QT_TRANSLATE_NOOP("Strings::Countries", "Moldova")},
    {"me", QT_TRANSLATE_NOOP("Strings::Countries", "Montenegro")},
    {"mf", QT_TRANSLATE_NOOP("Strings::Countries", "Saint Martin (French Part)")},
    {"mg", QT_TRANSLATE_NOOP("Strings::Countries", "Madagascar")},
    {"mh", QT_TRANSLATE_NOOP("Strings::Countries", "Marshall Islands")},
    {"mk", QT_TRANSLATE_NOOP("Strings::Countries", "Macedonia")},
    {"ml", QT_TRANSLATE_NOOP("Strings::Countries", "Mali")},
    {"mm", QT_TRANSLATE_NOOP("Strings::Countries", "Myanmar")},
    {"mn", QT_TRANSLATE_NOOP("Strings::Countries", "Mongolia")},
    {"mo", QT_TRANSLATE_NOOP("Strings::Countries", "Macao")},
    {"mp", QT_TRANSLATE_NOOP("Strings::Countries", "Northern Mariana Islands")},
    {"mq", QT_TRANSLATE_NOOP("Strings::Countries", "Martinique")},
    {"mr", QT_TRANSLATE_NOOP("Strings::Countries", "Mauritania")},
    {"ms", QT_TRANSLATE_NOOP("Strings::Countries", "Montserrat")},
    {"mt", QT_TRANSLATE_NOOP("Strings::Countries", "Malta")},
    {"mu", QT_TRANSLATE_NOOP("Strings::Countries", "Mauritius")},
    {"mv", QT_TRANSLATE_NOOP("Strings::Countries", "Maldives")},
    {"mw", QT_TRANSLATE_NOOP("Strings::Countries", "Malawi")},
    {"mx", QT_TRANSLATE_NOOP("Strings::Countries", "Mexico")},
    {"my", QT_TRANSLATE_NOOP("Strings::Countries", "Malaysia")},
    {"mz", QT_TRANSLATE_NOOP("Strings::Countries", "Mozambique")},
    {"na", QT_TRANSLATE_NOOP("Strings::Countries", "Namibia")},
    {"nc", QT_TRANSLATE_NOOP("Strings::Countries", "New Caledonia")},
    {"ne", QT_TRANSLATE_NOOP("Strings::Countries", "Niger")},
    {"nf", QT_TRANSLATE_NOOP("Strings::Countries", "Norfolk Island")},
    {"ng", QT_TRANSLATE_NOOP("Strings::Countries", "Nigeria")},
    {"ni", QT_TRANSLATE_NOOP("Strings::Countries", "Nicaragua")},
    {"nl", QT_TRANSLATE_NOOP("Strings::Countries", "Netherlands")},
    {"no", QT_TRANSLATE_NOOP("Strings::Countries", "Norway")},
    {"np", QT_TRANSLATE_NOOP("Strings::Countries", "Nepal")},
    {"nr", QT_TRANSLATE_NOOP("Strings::Countries", "Nauru")},
    {"nu", QT_TRANSLATE_NOOP("Strings::Countries", "Niue")},
    {"nz", QT_TRANSLATE_NOOP("Strings::Countries", "New Zealand")},
    {"om", QT_TRANSLATE_NOOP("Strings::Countries", "Oman")},
    {"pa", QT_TRANSLATE_NOOP("Strings::Countries", "Panama")},
    {"pe", QT_TRANSLATE_NOOP("Strings::Countries", "Peru")},
    {"pf", QT_TRANSLATE_NOOP("Strings::Countries", "French Polynesia")},
    {"pg", QT_TRANSLATE_NOOP("Strings::Countries", "Papua New Guinea")},
    {"ph", QT_TRANSLATE_NOOP("Strings::Countries", "Philippines")},
    {"pk", QT_TRANSLATE_NOOP("Strings::Countries", "Pakistan")},
    {"pl", QT_TRANSLATE_NOOP("Strings::Countries", "Poland")},
    {"pm", QT_TRANSLATE_NOOP("Strings::Countries", "Saint Pierre And Miquelon")},
    {"pn", QT_TRANSLATE_NOOP("Strings::Countries", "Pitcairn")},
    {"pr", QT_TRANSLATE_NOOP("Strings::Countries", "Puerto Rico")},
    {"ps", QT_TRANSLATE_NOOP("Strings::Countries", "Palestine")},
    {"pt", QT_TRANSLATE_NOOP("Strings::Countries", "Portugal")},
    {"pw", QT_TRANSLATE_NOOP("Strings::Countries", "Palau")},
    {"py", QT_TRANSLATE_NOOP("Strings::Countries", "Paraguay")},
    {"qa", QT_TRANSLATE_NOOP("Strings::Countries", "Qatar")},
    {"re", QT_TRANSLATE_NOOP("Strings::Countries", "Reunion")},
    {"ro", QT_TRANSLATE_NOOP("Strings::Countries", "Romania")},
    {"rs", QT_TRANSLATE_NOOP("Strings::Countries", "Serbia")},
    {"ru", QT_TRANSLATE_NOOP("Strings::Countries", "Russian Federation")},
    {"rw", QT_TRANSLATE_NOOP("Strings::Countries", "Rwanda")},
    {"sa", QT_TRANSLATE_NOOP("Strings::Countries", "Saudi Arabia")},
    {"sb", QT_TRANSLATE_NOOP("Strings::Countries", "Solomon Islands")},
    {"sc", QT_TRANSLATE_NOOP("Strings::Countries", "Seychelles")},
    {"sd", QT_TRANSLATE_NOOP("Strings::Countries", "Sudan")},
    {"se", QT_TRANSLATE_NOOP("Strings::Countries", "Sweden")},
    {"sg", QT_TRANSLATE_NOOP("Strings::Countries", "Singapore")},
    {"sh", QT_TRANSLATE_NOOP("Strings::Countries", "Saint Helena")},
    {"si", QT_TRANSLATE_NOOP("Strings::Countries", "Slovenia")},
    {"sj", QT_TRANSLATE_NOOP("Strings::Countries", "Svalbard And Jan Mayen")},
    {"sk", QT_TRANSLATE_NOOP("Strings::Countries", "Slovakia")},
    {"sl", QT_TRANSLATE_NOOP("Strings::Countries", "Sierra Leone")},
    {"sm", QT_TRANSLATE_NOOP("Strings::Countries", "San Marino")},
    {"sn", QT_TRANSLATE_NOOP("Strings::Countries", "Senegal")},
    {"so", QT_TRANSLATE_NOOP("Strings::Countries", "Somalia")},
    {"sr", QT_TRANSLATE_NOOP("Strings::Countries", "Suriname")},
    {"ss", QT_TRANSLATE_NOOP("Strings::Countries", "South Sudan")},
    {"st", QT_TRANSLATE_NOOP("Strings::Countries", "Sao Tome And Principe")},
    {"sv", QT_TRANSLATE_NOOP("Strings::Countries", "El Salvador")},
    {"sx", QT_TRANSLATE_NOOP("Strings::Countries", "Sint Maarten (Dutch Part)")},
    {"sy", QT_TRANSLATE_NOOP("Strings::Countries", "Syrian Arab Republic")},
    {"sz", QT_TRANSLATE_NOOP("Strings::Countries", "Swaziland")},
    {"tc", QT_TRANSLATE_NOOP("Strings::Countries", "Turks And Caicos Islands")},
    {"td", QT_TRANSLATE_NOOP("Strings::Countries", "Chad")},
    {"tf", QT_TRANSLATE_NOOP("Strings::Countries", "French Southern Territories")},
    {"tg", QT_TRANSLATE_NOOP("Strings::Countries", "Togo")},
    {"th", QT_TRANSLATE_NOOP("Strings::Countries", "Thailand")},
    {"tj", QT_TRANSLATE_NOOP("Strings::Countries", "Tajikistan")},
    {"tk", QT_TRANSLATE_NOOP("Strings::Countries", "Tokelau")},
    {"tl", QT_TRANSLATE_NOOP("Strings::Countries", "Timor-Leste")},
    {"tm", QT_TRANSLATE_NOOP("Strings::Countries", "Turkmenistan")},
    {"tn", QT_TRANSLATE_NOOP("Strings::Countries", "Tunisia")},
    {"to", QT_TRANSLATE_NOOP("Strings::Countries", "Tonga")},
    {"tr", QT_TRANSLATE_NOOP("Strings::Countries", "Turkey")},
    {"tt", QT_TRANSLATE_NOOP("Strings::Countries", "Trinidad And Tobago")},
    {"tv", QT_TRANSLATE_NOOP("Strings::Countries", "Tuvalu")},
    {"tw", QT_TRANSLATE_NOOP("Strings::Countries", "Taiwan")},
    {"tz", QT_TRANSLATE_NOOP("Strings::Countries", "Tanzania")},
    {"ua", QT_TRANSLATE_NOOP("Strings::Countries", "Ukraine")},
    {"ug", QT_TRANSLATE_NOOP("Strings::Countries", "Uganda")},
    {"um", QT_TRANSLATE_NOOP("Strings::Countries", "United States Minor Outlying Islands")},
    {"us", QT_TRANSLATE_NOOP("Strings::Countries", "United States")},
    {"uy", QT_TRANSLATE_NOOP("Strings::Countries", "Uruguay")},
    {"uz", QT_TRANSLATE_NOOP("Strings::Countries", "Uzbekistan")},
    {"va", QT_TRANSLATE_NOOP("Strings::Countries", "Holy See (Vatican City State)")},
    {"vc", QT_TRANSLATE_NOOP("Strings::Countries", "Saint Vincent And The Grenadines")},
    {"ve", QT_TRANSLATE_NOOP("Strings::Countries", "Venezuela")},
    {"vg", QT_TRANSLATE_NOOP("Strings::Countries", "Virgin Islands, British")},
    {"vi", QT_TRANSLATE_NOOP("Strings::Countries", "Virgin Islands, U.S.")},
    {"vn", QT_TRANSLATE_NOOP("Strings::Countries", "Viet Nam")},
    {"vu", QT_TRANSLATE_NOOP("Strings::Countries", "Vanuatu")},
    {"wf", QT_TRANSLATE_NOOP("Strings::Countries", "Wallis And Futuna")},
    {"ws", QT_TRANSLATE_NOOP("Strings::Countries", "Samoa")},
    {"ye", QT_TRANSLATE_NOOP("Strings::Countries", "Yemen")},
    {"yt", QT_TRANSLATE_NOOP("Strings::Countries", "Mayotte")},
    {"za", QT_TRANSLATE_NOOP("Strings::Countries", "South Africa")},
    {"zm", QT_TRANSLATE_NOOP("Strings::Countries", "Zambia")},
    {"zw", QT_TRANSLATE_NOOP("Strings::Countries", "Zimbabwe")},
};
}  // namespace

// Returns the one shared object for a code, so "DE" and "de" lead to the same entry and its
// picture is looked for once. Unknown codes get entries too, each with the fall-back picture, so
// the map grows with every distinct code asked for and does not shrink. The reference stays usable
// until the map is destroyed at program exit.
CCountryFlag& CCountryFlag::forCountry(const QString& code)
{
    // An empty code is answered before the map is touched, so the map has no entry with an empty
    // key.
    if (code.isEmpty())
        return defaultFlag();
    // Lower-casing here is what makes the lookup ignore case; searching with the raw code would
    // create a second entry for "DE" beside "de".
    const QString key = code.toLower();
    auto it = cache().find(key);
    // The flag object is built only when the search fails. emplace() returns a pair whose first
    // part points at the new entry, so both branches end with a valid iterator.
    if (it == cache().end())
        it = cache().emplace(key, CCountryFlag(key)).first;
    // Handed out as a non-const reference because pixmap() writes the loaded picture into the
    // object; a caller that copies the flag instead may lose what is loaded into the copy.
    return it->second;
}

// Kept apart from the map, as one object for the whole process made at the first call. Callers
// that have no country share it and the picture it has loaded.
CCountryFlag& CCountryFlag::defaultFlag()
{
    static CCountryFlag flag;
    return flag;
}

// Not const, because the first call stores its result in image_. Returning by value is cheap:
// QPixmap shares its data between copies until one of them is changed, so a caller who paints on
// the result does not alter the cached picture.
QPixmap CCountryFlag::pixmap()
{
    // An unset image_ means that nobody has looked for the picture yet, not that there is none.
    // After the first call it is set in both cases, so the resource search is not repeated on each
    // repaint.
    if (!image_) {
        // The code "de" gives the resource path ":/GeoIP_Flags/de.png". Resource paths are
        // case-sensitive, so the picture files have to be named in lower case.
        image_ = std::make_shared<QPixmap>(QString(":/GeoIP_Flags/%1.png").arg(code_.toLower()));
        // Replacing the null picture with the fall-back keeps the promise that callers get
        // something to draw. paintHostCell() and paintHostList() depend on it: they use the flag's
        // width and height at once, without a check.
        if (image_->isNull()) {
            // Looked for once per code: later calls return the fall-back without a new search.
            if (!code_.isEmpty())
                qCInfo(zvFlags) << "no flag picture for country" << code_;
            *image_ = fallbackImage();
        }
    }
    return *image_;
}

// Returns a name to show, falling back to the code itself: "FR" gives the translation of "France",
// while "XX" and "usa" come back as they were passed. The translation is looked up on each call,
// so after a change of translator the next call follows the new language; a stored result does
// not.
QString countryName(const QString& code)
{
    // The third argument tells this "Other" apart from the same word used elsewhere. It is part of
    // the lookup, so changing it loses the existing translation.
    if (code.isEmpty())
        return QCoreApplication::translate("Strings::Countries", "Other", "Undefined country");
    // toLatin1() makes one byte of each UTF-16 unit, so the size test below counts characters.
    // With UTF-8 a single accented letter would already count as two.
    const QByteArray latin = code.toLower().toLatin1();
    // Table codes have two letters, so other lengths cannot match and skip the scan. The original
    // code is returned, not its lower-case form, so the caller's spelling is kept.
    if (latin.size() != 2)
        return code;
    // A plain scan from the top that stops at the first match. Comparing a QByteArray with a const
    // char* compares the characters and not the pointers.
    for (const country_t& c : countries)
        if (latin == c.code)
            return QCoreApplication::translate("Strings::Countries", c.name);
    // A two-letter code that is not in the table is shown as it is, which tells the user more than
    // the "Other" used for an empty code.
    return code;
}
