#include "country_flag.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <map>

Q_LOGGING_CATEGORY(zvFlags, "zorvane.gui.flags")

namespace {
// Entries are never removed, so references handed out stay valid.
std::map<QString, CCountryFlag>& cache()
{
    static std::map<QString, CCountryFlag> flags;
    return flags;
}

const QPixmap& fallbackImage()
{
    static const QPixmap image = [] {
        QPixmap p(":/GeoIP_Flags/default.png");
        if (p.isNull()) {
            // Still something to draw: a grey 16 x 11 frame.
            qCWarning(zvFlags) << "fall-back flag picture missing";
            p = QPixmap(16, 11);
            p.fill(QColor(0xe4, 0xe8, 0xeb));
        }
        return p;
    }();
    return image;
}

struct country_t {
    const char* code;
    const char* name;
};

const country_t countries[] = {
    {"ad", "Andorra"}, {"ae", "United Arab Emirates"}, {"af", "Afghanistan"}, {"ag", "Antigua And Barbuda"},
    {"ai", "Anguilla"}, {"al", "Albania"}, {"am", "Armenia"}, {"ao", "Angola"}, {"aq", "Antarctica"},
    {"ar", "Argentina"}, {"as", "American Samoa"}, {"at", "Austria"}, {"au", "Australia"}, {"aw", "Aruba"},
    {"ax", "Aland Islands"}, {"az", "Azerbaijan"}, {"ba", "Bosnia And Herzegovina"}, {"bb", "Barbados"},
    {"bd", "Bangladesh"}, {"be", "Belgium"}, {"bf", "Burkina Faso"}, {"bg", "Bulgaria"}, {"bh", "Bahrain"},
    {"bi", "Burundi"}, {"bj", "Benin"}, {"bl", "Saint Barthelemy"}, {"bm", "Bermuda"},
    {"bn", "Brunei Darussalam"}, {"bo", "Bolivia"}, {"bq", "Bonaire"}, {"br", "Brazil"}, {"bs", "Bahamas"},
    {"bt", "Bhutan"}, {"bv", "Bouvet Island"}, {"bw", "Botswana"}, {"by", "Belarus"}, {"bz", "Belize"},
    {"ca", "Canada"}, {"cc", "Cocos (Keeling) Islands"}, {"cd", "Congo"}, {"cf", "Central African Republic"},
    {"cg", "Congo"}, {"ch", "Switzerland"}, {"ci", "Cote D'Ivoire"}, {"ck", "Cook Islands"}, {"cl", "Chile"},
    {"cm", "Cameroon"}, {"cn", "China"}, {"co", "Colombia"}, {"cr", "Costa Rica"}, {"cu", "Cuba"},
    {"cv", "Cape Verde"}, {"cw", "Curacao"}, {"cx", "Christmas Island"}, {"cy", "Cyprus"},
    {"cz", "Czech Republic"}, {"de", "Germany"}, {"dj", "Djibouti"}, {"dk", "Denmark"}, {"dm", "Dominica"},
    {"do", "Dominican Republic"}, {"dz", "Algeria"}, {"ec", "Ecuador"}, {"ee", "Estonia"}, {"eg", "Egypt"},
    {"eh", "Western Sahara"}, {"er", "Eritrea"}, {"es", "Spain"}, {"et", "Ethiopia"}, {"eu", "Europe"},
    {"fi", "Finland"}, {"fj", "Fiji"}, {"fk", "Falkland Islands (Malvinas)"}, {"fm", "Micronesia"},
    {"fo", "Faroe Islands"}, {"fr", "France"}, {"ga", "Gabon"}, {"gb", "United Kingdom"}, {"gd", "Grenada"},
    {"ge", "Georgia"}, {"gf", "French Guiana"}, {"gg", "Guernsey"}, {"gh", "Ghana"}, {"gi", "Gibraltar"},
    {"gl", "Greenland"}, {"gm", "Gambia"}, {"gn", "Guinea"}, {"gp", "Guadeloupe"}, {"gq", "Equatorial Guinea"},
    {"gr", "Greece"}, {"gs", "South Georgia And The South Sandwich Islands"}, {"gt", "Guatemala"}, {"gu", "Guam"},
    {"gw", "Guinea-Bissau"}, {"gy", "Guyana"}, {"hk", "Hong Kong"}, {"hm", "Heard Island And Mcdonald Islands"},
    {"hn", "Honduras"}, {"hr", "Croatia"}, {"ht", "Haiti"}, {"hu", "Hungary"}, {"id", "Indonesia"},
    {"ie", "Ireland"}, {"il", "Israel"}, {"im", "Isle Of Man"}, {"in", "India"},
    {"io", "British Indian Ocean Territory"}, {"iq", "Iraq"}, {"ir", "Iran, Islamic Republic Of"},
    {"is", "Iceland"}, {"it", "Italy"}, {"je", "Jersey"}, {"jm", "Jamaica"}, {"jo", "Jordan"}, {"jp", "Japan"},
    {"ke", "Kenya"}, {"kg", "Kyrgyzstan"}, {"kh", "Cambodia"}, {"ki", "Kiribati"}, {"km", "Comoros"},
    {"kn", "Saint Kitts And Nevis"}, {"kp", "Korea,"}, {"kr", "Korea"}, {"kw", "Kuwait"},
    {"ky", "Cayman Islands"}, {"kz", "Kazakhstan"}, {"la", "Lao People'S Democratic Republic"},
    {"lb", "Lebanon"}, {"lc", "Saint Lucia"}, {"li", "Liechtenstein"}, {"lk", "Sri Lanka"}, {"lr", "Liberia"},
    {"ls", "Lesotho"}, {"lt", "Lithuania"}, {"lu", "Luxembourg"}, {"lv", "Latvia"}, {"ly", "Libya"},
    {"ma", "Morocco"}, {"mc", "Monaco"}, {"md", "Moldova"}, {"me", "Montenegro"},
    {"mf", "Saint Martin (French Part)"}, {"mg", "Madagascar"}, {"mh", "Marshall Islands"}, {"mk", "Macedonia"},
    {"ml", "Mali"}, {"mm", "Myanmar"}, {"mn", "Mongolia"}, {"mo", "Macao"}, {"mp", "Northern Mariana Islands"},
    {"mq", "Martinique"}, {"mr", "Mauritania"}, {"ms", "Montserrat"}, {"mt", "Malta"}, {"mu", "Mauritius"},
    {"mv", "Maldives"}, {"mw", "Malawi"}, {"mx", "Mexico"}, {"my", "Malaysia"}, {"mz", "Mozambique"},
    {"na", "Namibia"}, {"nc", "New Caledonia"}, {"ne", "Niger"}, {"nf", "Norfolk Island"}, {"ng", "Nigeria"},
    {"ni", "Nicaragua"}, {"nl", "Netherlands"}, {"no", "Norway"}, {"np", "Nepal"}, {"nr", "Nauru"},
    {"nu", "Niue"}, {"nz", "New Zealand"}, {"om", "Oman"}, {"pa", "Panama"}, {"pe", "Peru"},
    {"pf", "French Polynesia"}, {"pg", "Papua New Guinea"}, {"ph", "Philippines"}, {"pk", "Pakistan"},
    {"pl", "Poland"}, {"pm", "Saint Pierre And Miquelon"}, {"pn", "Pitcairn"}, {"pr", "Puerto Rico"},
    {"ps", "Palestine"}, {"pt", "Portugal"}, {"pw", "Palau"}, {"py", "Paraguay"}, {"qa", "Qatar"},
    {"re", "Reunion"}, {"ro", "Romania"}, {"rs", "Serbia"}, {"ru", "Russian Federation"}, {"rw", "Rwanda"},
    {"sa", "Saudi Arabia"}, {"sb", "Solomon Islands"}, {"sc", "Seychelles"}, {"sd", "Sudan"}, {"se", "Sweden"},
    {"sg", "Singapore"}, {"sh", "Saint Helena"}, {"si", "Slovenia"}, {"sj", "Svalbard And Jan Mayen"},
    {"sk", "Slovakia"}, {"sl", "Sierra Leone"}, {"sm", "San Marino"}, {"sn", "Senegal"}, {"so", "Somalia"},
    {"sr", "Suriname"}, {"ss", "South Sudan"}, {"st", "Sao Tome And Principe"}, {"sv", "El Salvador"},
    {"sx", "Sint Maarten (Dutch Part)"}, {"sy", "Syrian Arab Republic"}, {"sz", "Swaziland"},
    {"tc", "Turks And Caicos Islands"}, {"td", "Chad"}, {"tf", "French Southern Territories"}, {"tg", "Togo"},
    {"th", "Thailand"}, {"tj", "Tajikistan"}, {"tk", "Tokelau"}, {"tl", "Timor-Leste"}, {"tm", "Turkmenistan"},
    {"tn", "Tunisia"}, {"to", "Tonga"}, {"tr", "Turkey"}, {"tt", "Trinidad And Tobago"}, {"tv", "Tuvalu"},
    {"tw", "Taiwan"}, {"tz", "Tanzania"}, {"ua", "Ukraine"}, {"ug", "Uganda"},
    {"um", "United States Minor Outlying Islands"}, {"us", "United States"}, {"uy", "Uruguay"},
    {"uz", "Uzbekistan"}, {"va", "Holy See (Vatican City State)"}, {"vc", "Saint Vincent And The Grenadines"},
    {"ve", "Venezuela"}, {"vg", "Virgin Islands, British"}, {"vi", "Virgin Islands, U.S."}, {"vn", "Viet Nam"},
    {"vu", "Vanuatu"}, {"wf", "Wallis And Futuna"}, {"ws", "Samoa"}, {"ye", "Yemen"}, {"yt", "Mayotte"},
    {"za", "South Africa"}, {"zm", "Zambia"}, {"zw", "Zimbabwe"},
};
}  // namespace

CCountryFlag& CCountryFlag::forCountry(const QString& code)
{
    if (code.isEmpty())
        return defaultFlag();
    const QString key = code.toLower();
    auto it = cache().find(key);
    if (it == cache().end())
        it = cache().emplace(key, CCountryFlag(key)).first;
    return it->second;
}

CCountryFlag& CCountryFlag::defaultFlag()
{
    static CCountryFlag flag;
    return flag;
}

QPixmap CCountryFlag::pixmap()
{
    if (!image_) {
        image_ = std::make_shared<QPixmap>(QString(":/GeoIP_Flags/%1.png").arg(code_.toLower()));
        if (image_->isNull()) {
            // Looked for once per code: later calls return the fall-back without a new search.
            if (!code_.isEmpty())
                qCInfo(zvFlags) << "no flag picture for country" << code_;
            *image_ = fallbackImage();
        }
    }
    return *image_;
}

QString countryName(const QString& code)
{
    if (code.isEmpty())
        return QCoreApplication::translate("Strings::Countries", "Other", "Undefined country");
    const QByteArray latin = code.toLower().toLatin1();
    if (latin.size() != 2)
        return code;
    for (const country_t& c : countries)
        if (latin == c.code)
            return QCoreApplication::translate("Strings::Countries", c.name);
    return code;
}
