<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>CTrafficTypesData</name>
    <message>
        <source>Unidentified Traffic</source>
        <comment>Default traffic type value (traffic type is using in GraphPage-&gt;AppsTable and Usage)</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Strings::Countries</name>
    <message>
        <source>Other</source>
        <comment>Undefined country</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Strings::Languages</name>
    <message>
        <source>ru_RU</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>zh_CN</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>zh_TW</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>en_US</source>
        <comment>Internal string, don&apos;t translate it, please</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>English</source>
        <comment>&quot;Application Language&quot; combobox english language option</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>es_ES</source>
        <comment>Internal string, don&apos;t translate it, please</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Spanish</source>
        <comment>&quot;Application Language&quot; combobox spanish language option</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>de_DE</source>
        <comment>Internal string, don&apos;t translate it, please</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>German</source>
        <comment>&quot;Application Language&quot; combobox german language option</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>fr_FR</source>
        <comment>Internal string, don&apos;t translate it, please</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>French</source>
        <comment>&quot;Application Language&quot; combobox french language option</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>it_IT</source>
        <comment>Internal string, don&apos;t translate it, please</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Italian</source>
        <comment>&quot;Application Language&quot; combobox italian language option</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ja_JP</source>
        <comment>Internal string, don&apos;t translate it, please</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Japanese</source>
        <comment>&quot;Application Language&quot; combobox japanese language option</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ko_KR</source>
        <comment>Internal string, don&apos;t translate it, please</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Korean</source>
        <comment>&quot;Application Language&quot; combobox korean language option</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>pt_BR</source>
        <comment>Internal string, don&apos;t translate it, please</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Portuguese (Brazilian)</source>
        <comment>&quot;Application Language&quot; combobox brazilian portuguese language option</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ru_RU</source>
        <comment>Internal string, don&apos;t translate it, please</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Russian</source>
        <comment>&quot;Application Language&quot; combobox russian language option</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>zh_CN</source>
        <comment>Internal string, don&apos;t translate it, please</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chinese Simplified</source>
        <comment>&quot;Application Language&quot; simplified chinese language option</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>zh_TW</source>
        <comment>Internal string, don&apos;t translate it, please</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chinese Traditional</source>
        <comment>&quot;Application Language&quot; combobox traditional chinese language option</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Language</source>
        <comment>Menu item: shows submenu with a pack of available languages</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Strings::Shared</name>
    <message>
        <source>Zorvane</source>
        <comment>Zorvane application name</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 hours</source>
        <comment>Amount of hours like &quot;4 hours&quot;, &quot;27 hours&quot; (plural).</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 day</source>
        <comment>Amount of days like &quot;1 day&quot;(singular). Just in case of other languages features.</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 days</source>
        <comment>Amount of days like &quot;2 days&quot;, &quot;64 days&quot; (plural).</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 hour</source>
        <comment>Amount of hours like &quot;1 hour&quot;(singular). Just in case of other languages features.</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 minute</source>
        <comment>Amount of minutes like &quot;1 minute&quot;(singular). Just in case of other languages features.</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 minutes</source>
        <comment>Amount of minutes like &quot;3 minutes&quot;, &quot;58 minutes&quot; (plural).</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 second</source>
        <comment>Amount of seconds like &quot;1 second&quot;(singular). Just in case of other languages features.</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 seconds</source>
        <comment>Amount of seconds like &quot;11 seconds&quot;, &quot;45 seconds&quot; (plural).</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy</source>
        <comment>Context menu item: copies selected data (e.g. in app info widget data strings).</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>+%1 more</source>
        <comment>Means &quot;plus some more apps&quot;, button text. %1 is an amount of apps.</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local</source>
        <comment>Local server label, it can be seen in left part when at least one remote server is enabled (or by pressing F10).</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Strings::Skins</name>
    <message>
        <source>Classic</source>
        <comment>&quot;Graph Theme&quot; color</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Orange &amp; Plum</source>
        <comment>&quot;Graph Theme&quot; color</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Orange &amp; Orchid</source>
        <comment>&quot;Graph Theme&quot; color</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Aqua &amp; Pink</source>
        <comment>&quot;Graph Theme&quot; color</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Green &amp; Pink</source>
        <comment>&quot;Graph Theme&quot; color</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Blue &amp; Peach</source>
        <comment>&quot;Graph Theme&quot; color</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Green &amp; Iris</source>
        <comment>&quot;Graph Theme&quot; color</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lemon &amp; Lime</source>
        <comment>&quot;Graph Theme&quot; color</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lilac &amp; Mint</source>
        <comment>&quot;Graph Theme&quot; color</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Orlok &amp; Ellen</source>
        <comment>&quot;Graph Theme&quot; color</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Candies &amp; Bubblegum</source>
        <comment>&quot;Graph Theme&quot; color</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sand &amp; Bricks</source>
        <comment>&quot;Graph Theme&quot; color</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
