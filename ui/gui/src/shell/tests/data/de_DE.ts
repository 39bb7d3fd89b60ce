<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Strings::Languages</name>
    <message>
        <source>German</source>
        <comment>&quot;Application Language&quot; combobox german language option</comment>
        <translation>Deutsch</translation>
    </message>
    <message>
        <source>French</source>
        <comment>&quot;Application Language&quot; combobox french language option</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
