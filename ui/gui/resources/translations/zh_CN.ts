<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>CAboutDialog</name>
    <message>
        <source>Download Update</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CAlertInfoTabWidget</name>
    <message>
        <source>%HOME_URL%</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CAlertInfoWidget</name>
    <message>
        <source>%HOME_URL%</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CAlertsPage</name>
    <message>
        <source>Date</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apps</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Type</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mark all as read</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CAppInfoListWidget3</name>
    <message>
        <source>App</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hosts</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CAppInfoWidget</name>
    <message>
        <source>Info</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hosts(%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Alerts (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bandwidth:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Name:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Path:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Publisher:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Virus Scan:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unscanned</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Virus Scan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hide App</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CAskConnectWidget</name>
    <message>
        <source>First Network Access</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New application is trying to connect.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deny</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CBlockAllWidget</name>
    <message>
        <source>Block All mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zorvane has blocked connections for all applications.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CChangePasswordDialog</name>
    <message>
        <source>Enter password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Retype Password:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CFirewallPage</name>
    <message>
        <source>Firewall</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CHostInfoListWidget3</name>
    <message>
        <source>Host</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apps</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CHostInfoWidget</name>
    <message>
        <source>Region:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>App</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CNetworkPage</name>
    <message>
        <source>Sort by:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 devices</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DNS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CRemoteTabWidget</name>
    <message>
        <source>TextLabel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CSecuritySettingsTab</name>
    <message>
        <source>QWidget#alertsLeftPanel {
	background-color: #ffffff;
	border: 1px solid #d9d9d9;
	border-width: 1 1 0 0;
}</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All Alerts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>QWidget#alertsRightPanel {
	border: 1px solid #d7d7d7;
	border-width: 1 0 0 0;
}
QWidget {
	color: #4f4f4f;
}</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Report all devices joining or leaving.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Report only new unknown devices.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show desktop notification.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Traffic type:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Traffic amount:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Time period:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start day:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exclude local network traffic</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>QWidget {
	background-color: rgba( 242, 242, 242, 150 )
}</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CSettingsDialog</name>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Client</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>General</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote Server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Begin Idle mode in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>minutes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Run on startup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enable tray notifications</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>QWidget {
	background-color: rgba( 242, 242, 242, 150 );
}</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unlock</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear History:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Language:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Graph Theme:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mini Viewer Transparency:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>#clientRemoteServerPage { background-color: #ffffff; border: 1px solid #d9d9d9; }
#clientRemoteServerLeftPanel { border-right: 1px solid #d9d9d9; }</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server List</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add New Server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Name:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP address:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enable connection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Certificate fingerprint (SHA-256):</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forget Certificate</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>QWidget {
	background-color: rgba( 255, 255, 255, 200 );
}</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote Access</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Network</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server default listening port:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Port range begins:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Port range ends:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>color: #c0392b;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server Info</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server listening port:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>7007</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote Access State:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allowed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote clients online:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSL certificate:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Valid</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow Remote Access by password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change Password...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow Access only from IP:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>QWidget#serverRemoteAccessTableHeader {
	background-color: #ffffff;
	border: 1px solid #d7d7d7;
}</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Type IP Address Here</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Security</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote access encrypted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ask for an administrator&apos;s password before changing settings</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CTrafficTypesData</name>
    <message>
        <source>Unidentified Traffic</source>
        <comment>Default traffic type value (traffic type is using in GraphPage-&gt;AppsTable and Usage)</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CUsagePage</name>
    <message>
        <source>All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apps</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hosts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Traffic</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>-</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unlimited</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Year</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>6 months</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Month</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Week</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Day</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Options</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CommentOverlay</name>
    <message>
        <source>Share on Facebook</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add a comment</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Share</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ErrorOverlay</name>
    <message>
        <source>Uploading failed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainFrame</name>
    <message>
        <source>Minimize</source>
        <comment>Tool tip of the window&apos;s minimize control</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Maximize</source>
        <comment>Tool tip of the window&apos;s maximize control</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <comment>Tool tip of the window&apos;s close control: hides the window to the tray</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PreviewWindow</name>
    <message>
        <source>Zorvane Snapshot</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Share on Facebook</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Share on Twitter</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save to Disk</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ProgressOverlay</name>
    <message>
        <source>Facebook authentification</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SALayer1Widget</name>
    <message>
        <source>Visualizing network...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Strings::AboutDialog</name>
    <message>
        <source>Version %1</source>
        <comment>About: current app version</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download Update</source>
        <comment>About: &quot;Download&quot; button text</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update available %1</source>
        <comment>About: is new version %1 available</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Strings::Alerts</name>
    <message>
        <source>First network activity</source>
        <comment>Alert name, is using in alerts table (in settings and in alert_settings_changed alert)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Notify me if an application has initiated network activity for the first time.</source>
        <comment>First_network_activity alert description (in settings)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>First network activity</source>
        <comment>Alert title, alerts us about app accessed network or internet for the first time</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>First network connection initiated.</source>
        <comment>First_network_activity alert description (in alerts tab table)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>System file monitor</source>
        <comment>Alert name, is using in alerts table (in settings and in alert_settings_changed alert)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Notify me if &quot;hosts&quot; or &quot;lmhosts&quot; files are modified.</source>
        <comment>System_file_monitor alert description (in settings)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>System file changed</source>
        <comment>Alert title, alerts us when some system file (like &quot;hosts&quot;) was changed</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device list monitor</source>
        <comment>Alert name, is using in alerts table (in settings and in alert_settings_changed alert)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Notify me if a networking device or driver has been added, removed, or changed.</source>
        <comment>Device_list_monitor alert description (in settings)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device list changed</source>
        <comment>Alert title, alerts if some network related devices were changed</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Application info monitor</source>
        <comment>Alert name, is using in alerts table (in settings and in alert_settings_changed alert)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Notify me if a version, publisher, certificate, or executable of an application has changed.</source>
        <comment>Application_info_monitor alert description (in settings)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Application info changed</source>
        <comment>Alert title, alerts if some internet related apps were changed</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>While you were away</source>
        <comment>Alert name, is using in alerts table (in settings and in alert_settings_changed alert)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show me a brief summary of any significant network activity that occurred while my computer was idle.</source>
        <comment>While_you_were_away alert description (in settings)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>While you were away...</source>
        <comment>Alert title, alerts when while_you_were_away mode is over, shows summary of network activity</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ARP spoofing detection</source>
        <comment>Alert name, is using in alerts table (in settings and in alert_settings_changed alert)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Notify me if my MAC address associated with my IP address was changed.</source>
        <comment>ARP_spoofing_detection alert description (in settings)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ARP table content changed</source>
        <comment>Alert title, alerts you about ARP spoofing incidents</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bandwidth overage monitor</source>
        <comment>Alert name, is using in alerts table (in settings and in alert_settings_changed alert)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Notify me if this computer uses a certain amount of bandwidth over a specific time period.</source>
        <comment>Bandwidth_overage_monitor alert description (in settings)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Proxy settings monitor</source>
        <comment>Alert name, is using in alerts table (in settings and in alert_settings_changed alert)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Notify me if my proxy settings were changed.</source>
        <comment>Proxy_settings_monitor alert description (in settings)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Proxy settings changed</source>
        <comment>Alert title, alerts you about proxy using/changing</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DNS server settings monitor</source>
        <comment>Alert name, is using in alerts table (in settings and in alert_settings_changed alert)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Notify me if my DNS server settings were changed or updated.</source>
        <comment>DNS_server_settings_monitor alert description (in settings)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DNS server settings changed</source>
        <comment>Alert title, alerts you about DNS changes in system</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DNS address was changed.</source>
        <comment>DNS_server_settings_monitor alert short description of changing some DNS addresses event (tray popup notification)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Internet access monitor</source>
        <comment>Alert name, is using in alerts table (in settings and in alert_settings_changed alert)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Notify me if my internet connection was disconnected or reconnected.</source>
        <comment>Internet_access_monitor alert description (in settings)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Internet access changed</source>
        <comment>Alert title, alerts you about loosing/restoring internet access</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote Zorvane connections</source>
        <comment>Alert name, is using in alerts table (in settings and in alert_settings_changed alert)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Notify me of remote Zorvane connections.</source>
        <comment>Remote_client_connection alert description (in settings)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Suspicious hosts monitor</source>
        <comment>Alert name, is using in alerts table (in settings and in alert_settings_changed alert)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Notify me if an application initiated a connection to a suspicious host.</source>
        <comment>Suspicious_hosts_monitor alert description (in settings)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Suspicious host connection</source>
        <comment>Alert title, alerts you if you are trying to connect to suspicious host</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You connected to a suspicious host, but don&apos;t panic. Visit our help page FAQ.</source>
        <comment>Suspicious_hosts_monitor alert description (in alerts tab table)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your device communicated suspiciously.</source>
        <comment>Suspicious_hosts_monitor alert short description of addressing to suspicious host event (tray popup notification)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Camera and mic monitor</source>
        <comment>Alert name, is using in alerts table (in settings and in alert_settings_changed alert)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Notify me if an application is using my camera or microphone.</source>
        <comment>Device_usage_monitor alert description (in settings)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Network device monitor</source>
        <comment>Alert name, is using in alerts table (in settings and in alert_settings_changed alert)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Notify me about network device activity.</source>
        <comment>Ipnet alert description (in settings)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Network device monitor</source>
        <comment>Alert title, alerts you when some device leave or join LAN</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>hid_handler_update_mntr_k</source>
        <comment>Internal string, don&apos;t translate it. ( Alert name, is using in alerts table (in settings and in alert_settings_changed alert) )</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>hid_handler_update_mntr_k</source>
        <comment>Internal string, don&apos;t translate it. (Alert_settings_changed alert description, user should never see this description)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Snooze mode on</source>
        <comment>Alert title, alerts you when snooze mode begins</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Snooze mode off</source>
        <comment>Alert title, alerts you when snooze mode ends</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Snooze mode deactivated.</source>
        <comment>Snooze_mode alert description (in alerts tab table)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Virus scan</source>
        <comment>Alert title, alerts you when scanning you initiated is finished</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Application successfully scanned.</source>
        <comment>Virus_scanning alert description (in alerts tab table)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Application virus scan failed.</source>
        <comment>Virus_scanning alert description (in alerts tab table)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>empty value</source>
        <comment>empty value is using when old or new publisher (or version) doesn&apos;t have any name.</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nearing traffic limit</source>
        <comment>Alert title, alerts you when you are close (75%) to overriding your internet traffic limit</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Traffic limit reached</source>
        <comment>Alert title, alerts you when you override your internet traffic limit</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zorvane client connection</source>
        <comment>Alert title, alerts about connection to remote server</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zorvane client disconnection</source>
        <comment>Alert title, alerts about disconection from remote server</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Camera usage</source>
        <comment>Alert title, alerts you when some app capture your camera</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Microphone usage</source>
        <comment>Alert title, alerts you when some app capture your microphone</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device &quot;%1&quot; was added.</source>
        <comment>Device_list_monitor alert description, %1 is the device name (in alerts tab table)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device &quot;%1&quot; was removed.</source>
        <comment>Device_list_monitor alert description, %1 is the device name  (in alerts tab table)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The application is no longer signed.</source>
        <comment>Application_info_monitor alert description (in alerts tab table)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The application publisher changed from %1 to %2.</source>
        <comment>Application_info_monitor alert description; %1 and %2 are publisher names (in alerts tab table)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The application version changed from %1 to %2.</source>
        <comment>Application_info_monitor alert description; %1 and %2 are versions (in alerts tab table)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The application executable changed.</source>
        <comment>Application_info_monitor alert description (in alerts tab table)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP: %1, Old MAC: %2, New MAC: %3</source>
        <comment>ARP_spoofing_detection alert description (in alerts tab table)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You used 75% of your %1 traffic limit.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You just hit your %1 traffic limit.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>System proxy server settings were changed.</source>
        <comment>Proxy_settings_monitor alert description (in alerts tab table)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The proxy server settings were changed for %1.</source>
        <comment>Proxy_settings_monitor alert description; %1 - username whose proxy has been changed (in alerts tab table)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DNS address connection %1 was changed.</source>
        <comment>DNS_server_settings_monitor alert description; %1 - DNS description (in alerts tab table)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Internet connection now available.</source>
        <comment>Internet_access_monitor alert description (in alerts tab table)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Internet connection was lost.</source>
        <comment>Internet_access_monitor alert description (in alerts tab table)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zorvane remote client connected.</source>
        <comment>Remote_client_connection alert description (in alerts tab table)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zorvane remote client disconnected.</source>
        <comment>Remote_client_connection alert description (in alerts tab table)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The application has activated the &quot;%1&quot; camera.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The application has deactivated the &quot;%1&quot; camera.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The application has activated the &quot;%1&quot; mic.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The application has deactivated the &quot;%1&quot; mic.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 device quit the network.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 device joined the network.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is now on with changed settings.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is now off with changed settings.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is now on.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is now off.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 settings changed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Notifications disabled for %1.</source>
        <comment>Snooze_mode alert description; %1 is time interval for snooze mode (in alerts tab table)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Application publisher name changed.</source>
        <comment>Application_info_monitor alert short description of changing app&apos;s publisher event (tray popup notification)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Application version changed.</source>
        <comment>Application_info_monitor alert short description of changing app&apos;s version event (tray popup notification)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Learn more.</source>
        <comment>Link, moving to full DNS alert description (from graph to alerts tab)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Old DNS server addresses</source>
        <comment>Old DNS server addresses in title of adresses popup</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New DNS server addresses</source>
        <comment>Old DNS server addresses in title of adresses popup</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New:</source>
        <comment>New DNS server addresses</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Old:</source>
        <comment>Old DNS server addresses</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Strings::AlertsPage</name>
    <message>
        <source>%1 - %2</source>
        <comment>%1 and %2 are timestamps (hh:mm format). Whole string is time interval</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Idle time</source>
        <comment>While_you_where_away alert header</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>While you were away %1 apps accessed the network. %2 alerts were received.</source>
        <comment>%1 - apps quantity,%2 - alerts quantity</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Total network usage:</source>
        <comment>While_yoy_were_away alert data title</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Date</source>
        <comment>&quot;Date&quot; button text</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apps</source>
        <comment>&quot;Apps&quot; button text</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Type</source>
        <comment>&quot;Type&quot; button text</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mark all as read</source>
        <comment>&quot;Mark all as read&quot; button text for marking all alerts as read</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You currently have no alerts from Zorvane</source>
        <comment>Label, describing user app has no alerts to show</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Strings::AppInfoListWidget</name>
    <message>
        <source>App</source>
        <comment>&quot;App&quot; button text</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hosts</source>
        <comment>&quot;Hosts&quot; button text</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Strings::AppInfoWidget</name>
    <message>
        <source>Alerts (%1)</source>
        <comment>&quot;Alerts&quot; button text (%1 - number of alerts)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hosts (%1)</source>
        <comment>&quot;Hosts&quot; button text (%1 - number of hosts)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>none</source>
        <comment>&quot;none&quot; status for app&apos;s &quot;name&quot; field</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>none</source>
        <comment>&quot;none&quot; status for app&apos;s &quot;path&quot; field</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>none</source>
        <comment>&quot;none&quot; status for app&apos;s &quot;version&quot; field</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>none</source>
        <comment>&quot;none&quot; status for app&apos;s &quot;publisher&quot; field</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scanning...</source>
        <comment>&quot;App is scanning right now&quot; status</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unscanned</source>
        <comment>App unscanned</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clean (%1)</source>
        <comment>App is clean. (%1) - place for date of last scan</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Infected (%1)</source>
        <comment>App is infected. (%1) - place for date of last scan</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show App</source>
        <comment>&quot;Hide App&quot; button text</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hide App</source>
        <comment>&quot;Hide App&quot; button text</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Info</source>
        <comment>&quot;Info&quot; button text</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bandwidth:</source>
        <comment>App&apos;s bandwidth info (label)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Name:</source>
        <comment>App&apos;s name (label)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Path:</source>
        <comment>App&apos;s path (label)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version:</source>
        <comment>App&apos;s path (label)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Publisher:</source>
        <comment>App&apos;s publisher (label)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Virus Scan:</source>
        <comment>App&apos;s scan result (label)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Virus Scan</source>
        <comment>&quot;Virus Scan&quot; button text</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Strings::ConnectionState</name>
    <message>
        <source>Connect</source>
        <comment>&quot;Connect&quot; button text for connecting to local server</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect</source>
        <comment>&quot;Connect&quot; button text for connecting to remote server</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(Restart Zorvane)</source>
        <comment>&quot;Restart Zorvane&quot; button text</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connecting to the Local Server...</source>
        <comment>Connection status label text.</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An error occurred. Contact Zorvane for help.</source>
        <comment>Error label text.</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Push the &quot;Connect&quot; button to reconnect.</source>
        <comment>Label text.</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Push the &quot;Connect&quot; button to establish a remote connection.</source>
        <comment>Label text.</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connecting to %1 Server...</source>
        <comment>Connection status text label; %1 is a server name</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connection dropped.</source>
        <comment>Connection dropped (aborted)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote access password is invalid.</source>
        <comment>Connection failed because of invalid password entered</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server does not accept remote clients.</source>
        <comment>Connection failed due to server rejecting connections</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rate limit exceeded. Please try to logon again in 30 minutes.</source>
        <comment>All 5 password attemts where invalid and client is blocked for 30 minutes.</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to establish a connection.</source>
        <comment>Connection failed</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The Zorvane service stopped running.</source>
        <comment>Connection failed/dropped because of stopping zorvane service</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connecting...</source>
        <comment>Connection to remote client process status</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Encrypting...</source>
        <comment>Connection to remote client process status</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Authorizing...</source>
        <comment>Connection to remote client process status</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Attempting connection (%1)...</source>
        <comment>Connection attempt to local or remote server; %1 is a number of attempt</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The service could not be started: %1</source>
        <comment>Refusal of the system to start the zorvane service; %1 is the reason the system gives</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your account may not read this computer&apos;s traffic. Ask an administrator to add you to the group zorvane, then log in again.</source>
        <comment>The local service refused a user outside its group; zorvane is the group&apos;s name</comment>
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
    <message>
        <source>Andorra</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>United Arab Emirates</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Afghanistan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Antigua And Barbuda</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Anguilla</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Albania</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Armenia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Angola</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Antarctica</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Argentina</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>American Samoa</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Austria</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Australia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Aruba</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Aland Islands</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Azerbaijan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bosnia And Herzegovina</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Barbados</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bangladesh</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Belgium</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Burkina Faso</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bulgaria</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bahrain</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Burundi</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Benin</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saint Barthelemy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bermuda</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Brunei Darussalam</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bolivia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bonaire</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Brazil</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bahamas</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bhutan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bouvet Island</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Botswana</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Belarus</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Belize</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Canada</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cocos (Keeling) Islands</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Congo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Central African Republic</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Switzerland</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cote D&apos;Ivoire</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cook Islands</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chile</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cameroon</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>China</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Colombia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Costa Rica</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cuba</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cape Verde</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Curacao</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Christmas Island</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cyprus</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Czech Republic</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Germany</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Djibouti</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Denmark</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dominica</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dominican Republic</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Algeria</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ecuador</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Estonia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Egypt</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Western Sahara</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Eritrea</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Spain</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ethiopia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Europe</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Finland</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fiji</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Falkland Islands (Malvinas)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Micronesia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Faroe Islands</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>France</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Gabon</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>United Kingdom</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Grenada</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Georgia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>French Guiana</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Guernsey</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ghana</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Gibraltar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Greenland</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Gambia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Guinea</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Guadeloupe</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Equatorial Guinea</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Greece</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>South Georgia And The South Sandwich Islands</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Guatemala</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Guam</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Guinea-Bissau</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Guyana</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hong Kong</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Heard Island And Mcdonald Islands</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Honduras</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Croatia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Haiti</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hungary</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Indonesia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ireland</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Israel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Isle Of Man</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>India</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>British Indian Ocean Territory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Iraq</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Iran, Islamic Republic Of</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Iceland</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Italy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Jersey</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Jamaica</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Jordan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Japan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kenya</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kyrgyzstan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cambodia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kiribati</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Comoros</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saint Kitts And Nevis</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Korea,</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Korea</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kuwait</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cayman Islands</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kazakhstan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lao People&apos;S Democratic Republic</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lebanon</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saint Lucia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Liechtenstein</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sri Lanka</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Liberia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lesotho</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lithuania</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Luxembourg</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Latvia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Libya</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Morocco</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Monaco</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Moldova</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Montenegro</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saint Martin (French Part)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Madagascar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Marshall Islands</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Macedonia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mali</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Myanmar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mongolia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Macao</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Northern Mariana Islands</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Martinique</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mauritania</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Montserrat</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Malta</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mauritius</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Maldives</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Malawi</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mexico</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Malaysia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mozambique</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Namibia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Caledonia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Niger</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Norfolk Island</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nigeria</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nicaragua</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Netherlands</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Norway</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nepal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nauru</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Niue</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Zealand</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Oman</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Panama</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Peru</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>French Polynesia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Papua New Guinea</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Philippines</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pakistan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Poland</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saint Pierre And Miquelon</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pitcairn</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Puerto Rico</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Palestine</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Portugal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Palau</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paraguay</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Qatar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reunion</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Romania</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Serbia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Russian Federation</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rwanda</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saudi Arabia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Solomon Islands</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Seychelles</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sudan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sweden</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Singapore</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saint Helena</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Slovenia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Svalbard And Jan Mayen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Slovakia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sierra Leone</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>San Marino</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Senegal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Somalia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Suriname</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>South Sudan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sao Tome And Principe</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>El Salvador</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sint Maarten (Dutch Part)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Syrian Arab Republic</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Swaziland</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Turks And Caicos Islands</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chad</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>French Southern Territories</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Togo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Thailand</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tajikistan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tokelau</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Timor-Leste</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Turkmenistan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tunisia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tonga</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Turkey</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Trinidad And Tobago</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tuvalu</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Taiwan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tanzania</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ukraine</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uganda</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>United States Minor Outlying Islands</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>United States</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uruguay</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uzbekistan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Holy See (Vatican City State)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saint Vincent And The Grenadines</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Venezuela</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Virgin Islands, British</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Virgin Islands, U.S.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Viet Nam</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vanuatu</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wallis And Futuna</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Samoa</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Yemen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mayotte</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>South Africa</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zambia</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zimbabwe</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Strings::FirewallPage</name>
    <message>
        <source>Click To Block</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ask To Connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Block All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apps</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hosts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Inactive Apps</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unblock</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check for updates</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check our download page for important security updates. Zorvane is blocked and may be out of date.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The system&apos;s firewall settings stand in the way.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Read more</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Another firewall (%1) manages this computer; Zorvane&apos;s rules stay inactive while it runs.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The service&apos;s firewall is not enabled; Zorvane&apos;s rules stay inactive until it is.
Go on?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Blocked connection log</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Make the kernel&apos;s NFLOG available</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 to access &quot;Ask to connect&quot; and &quot;Block all&quot; modes.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The firewall mode was not changed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The service refused &quot;%1&quot;; the firewall stays in &quot;%2&quot;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The service refused &quot;%1&quot;; the firewall stays off.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Strings::GraphPage</name>
    <message>
        <source>All</source>
        <comment>&quot;All&quot; button text. Button hides left panel with apps/traffic table on graph page</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apps</source>
        <comment>&quot;Apps&quot; button text. Button shows left panel with apps table on graph page</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Traffic</source>
        <comment>&quot;Traffic&quot; button text. Button shows left panel with traffic types table on graph page</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unlimited</source>
        <comment>Button text; button selects graph time interval to one year interval</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Year</source>
        <comment>Button text; button selects graph time interval to unlimited interval</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>6 Months</source>
        <comment>Button text; button selects graph time interval to half a year interval</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Month</source>
        <comment>Button text; button selects graph time interval to one month interval</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Week</source>
        <comment>Button text; button selects graph time interval to one week interval</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>24 Hours</source>
        <comment>Button text; button selects graph time interval to one day interval</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>3 Hours</source>
        <comment>Button text; button selects graph time interval to 3 hours interval</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>5 Minutes</source>
        <comment>Button text; button selects graph time interval to 5 minutes interval</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unhide all apps</source>
        <comment>Hint for &apos;Unhide all&apos; button on main Graph page</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Max</source>
        <comment>Maximum value label on y-axis of the graph.</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> +%1 more</source>
        <comment>Part of a button text, means &quot;+ some more apps/hosts&quot;; %1 - apps/hosts amount</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unknown</source>
        <comment>App default name (part of a button text under the graph)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>App</source>
        <comment>First column header in apps table and last column in traffic table of the graph.</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All apps</source>
        <comment>Name of the first row of apps table element, this row makes graph show data for all apps</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Type</source>
        <comment>First column header in traffic table of the graph.</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All traffic</source>
        <comment>Name of the first row of apps table element, this row makes graph show data for all apps</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>+%1</source>
        <comment>Shows an amount of apps for current traffic type; %1 is an amount of apps.</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Strings::HostInfoListWidget</name>
    <message>
        <source>Host</source>
        <comment>Table&apos;s first column header name</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apps</source>
        <comment>Table&apos;s second column header name</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Strings::HostInfoWidget</name>
    <message>
        <source>Region:</source>
        <comment>Host&apos;s domen region (label)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP:</source>
        <comment>Host&apos;s ip address (label)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>App</source>
        <comment>First column header name</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Strings::Languages</name>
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
    <message>
        <source>Restart application</source>
        <comment>Label for combobox with Zorvane supported languages</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restart Zorvane to update language settings.</source>
        <comment>Label for combobox with Zorvane supported languages</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Strings::MainFrame</name>
    <message>
        <source>Restore</source>
        <comment>Tool tip of the window&apos;s restore control</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Maximize</source>
        <comment>Tool tip of the window&apos;s maximize control</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Strings::MainMenu</name>
    <message>
        <source>Hide Zorvane</source>
        <comment>Menu item: minimizes zorvane into tray</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show Mini Viewer</source>
        <comment>Menu item: shows or hides mini viewer widget</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skins</source>
        <comment>Menu item: shows submenu with a pack of zorvane skins</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings...</source>
        <comment>Menu item: opens zorvane settings window</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Snooze off</source>
        <comment>Menu item: turns snooze mode off</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Snooze on</source>
        <comment>Menu item: turns snooze mode on</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incognito off</source>
        <comment>Menu item: turns incognito mode off</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incognito on</source>
        <comment>Menu item: turns incognito mode on</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Help</source>
        <comment>Menu item: opens in default internet browser &quot;help&quot; section of zorvane website</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forum</source>
        <comment>Menu item: opens in default internet browser zorvane forum website</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About</source>
        <comment>Menu item: opens &quot;About&quot; window</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exit</source>
        <comment>Menu item: shuts zorvane down</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Strings::NetworkPage</name>
    <message>
        <source>Device</source>
        <comment>network table header</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Info</source>
        <comment>network table header</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>First seen</source>
        <comment>network table header</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 device(s)</source>
        <comment>device counter</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP address</source>
        <comment>sort menu entry</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MAC address</source>
        <comment>sort menu entry</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vendor</source>
        <comment>sort menu entry</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>First seen</source>
        <comment>sort menu entry</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sort by: </source>
        <comment>sort label</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown vendor</source>
        <comment>device without a vendor</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Strings::PasswordDialog</name>
    <message>
        <source>Very Weak</source>
        <comment>Password strength</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Weak</source>
        <comment>Password strength</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Medium</source>
        <comment>Password strength</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Strong</source>
        <comment>Password strength</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Very Strong</source>
        <comment>Password strength</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter password</source>
        <comment>Title of the password dialog</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <comment>Button</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <comment>Button</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password:</source>
        <comment>Label</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Retype Password:</source>
        <comment>Label</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password strength:</source>
        <comment>Label</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Strings::SettingsDialog</name>
    <message>
        <source>All </source>
        <comment>History period to keep: nothing</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keep last week</source>
        <comment>History period to keep</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keep last day</source>
        <comment>History period to keep</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear history</source>
        <comment>Confirmation title</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure you want to permanently clear your history for the selected time period?</source>
        <comment>Confirmation text</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forgotten at OK: the next sign-in asks again.</source>
        <comment>Remote server certificate</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>None yet: learnt at the first sign-in.</source>
        <comment>Remote server certificate</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Month</source>
        <comment>Traffic limit period</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Week</source>
        <comment>Traffic limit period</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1st</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>2nd</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>3th</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>4th</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>5th</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>6th</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>7th</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>8th</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>9th</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>10th</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>11th</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>12th</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>13th</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>14th</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>15th</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>16th</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>17th</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>18th</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>19th</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>20th</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>21st</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>22nd</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>23rd</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>24th</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>25th</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>26th</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>27th</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>28th</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>29th</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>30th</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>31st</source>
        <comment>Start day</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Megabytes</source>
        <comment>Traffic limit unit</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Gigabytes</source>
        <comment>Traffic limit unit</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Terabytes</source>
        <comment>Traffic limit unit</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Total</source>
        <comment>Traffic type</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>In</source>
        <comment>Traffic type</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Out</source>
        <comment>Traffic type</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Report all devices joining or leaving.</source>
        <comment>Network device monitor option</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Report only new unknown devices.</source>
        <comment>Network device monitor option</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show desktop notification.</source>
        <comment>Alert option</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unlock</source>
        <comment>Unlock button of the protected settings</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lock</source>
        <comment>Lock button of the protected settings</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All Alerts</source>
        <comment>Switch of every alert</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Traffic type:</source>
        <comment>Bandwidth option</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Traffic amount:</source>
        <comment>Bandwidth option</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Time period:</source>
        <comment>Bandwidth option</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start day:</source>
        <comment>Bandwidth option</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exclude local network traffic</source>
        <comment>Bandwidth option</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A port is a whole number from 1 to 65535, without a leading zero.</source>
        <comment>Server settings: refused port</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a whole IPv4 or IPv6 address.</source>
        <comment>Server settings: refused allowed address</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No allowed address</source>
        <comment>Confirmation title</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Access is allowed only from the listed addresses, and the list is empty: every remote client will be refused. Save anyway?</source>
        <comment>Confirmation text</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allowed</source>
        <comment>Server info: remote access state</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not allowed</source>
        <comment>Server info: remote access state</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings</source>
        <comment>Settings dialog title</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <comment>Settings dialog button</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <comment>Settings dialog button</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote access encrypted</source>
        <comment>Settings dialog: remote access note</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Client</source>
        <comment>Settings dialog tab</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server</source>
        <comment>Settings dialog tab</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Security</source>
        <comment>Settings dialog tab</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>General</source>
        <comment>Settings dialog page button</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote Server</source>
        <comment>Settings dialog page button</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote Access</source>
        <comment>Settings dialog page button</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Begin Idle mode in</source>
        <comment>Client settings: idle mode</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Run on startup</source>
        <comment>Client settings</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enable tray notifications</source>
        <comment>Client settings</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enable connection</source>
        <comment>Remote server settings</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear</source>
        <comment>Client settings: clears the history</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add New Server</source>
        <comment>Remote server settings</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forget Certificate</source>
        <comment>Remote server settings</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>minutes</source>
        <comment>Client settings: idle mode</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear History:</source>
        <comment>Client settings</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Graph Theme:</source>
        <comment>Client settings</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Language:</source>
        <comment>Client settings</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mini Viewer Transparency:</source>
        <comment>Client settings</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Name:</source>
        <comment>Remote server settings</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP address:</source>
        <comment>Remote server settings</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password:</source>
        <comment>Remote server settings</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Certificate fingerprint (SHA-256):</source>
        <comment>Remote server settings: the pinned certificate</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server List</source>
        <comment>Remote server settings</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Network</source>
        <comment>Server settings section</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server default listening port:</source>
        <comment>Server settings</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Port range begins:</source>
        <comment>Server settings</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Port range ends:</source>
        <comment>Server settings</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server Info</source>
        <comment>Server settings section</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server listening port:</source>
        <comment>Server info</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote Access State:</source>
        <comment>Server info</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote clients online:</source>
        <comment>Server info</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSL certificate:</source>
        <comment>Server info</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Valid</source>
        <comment>Server info: certificate state</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow Remote Access by password</source>
        <comment>Server settings</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change Password...</source>
        <comment>Server settings</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow Access only from IP:</source>
        <comment>Server settings</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add</source>
        <comment>Server settings: adds an allowed address</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Type IP Address Here</source>
        <comment>Server settings</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not unlocked: no password was confirmed. Without a password prompt, start a polkit agent (lxpolkit, polkit-gnome).</source>
        <comment>The settings lock: polkit asked for a password that was not given</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not unlocked: your account may not change these settings. Ask an administrator.</source>
        <comment>The settings lock: polkit refused the user</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot unlock: the system bus is not running. Start dbus, then try again.</source>
        <comment>The settings lock: no D-Bus system bus</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot unlock: polkit does not know Zorvane&apos;s action. Put org.zorvane.settings.policy in /usr/share/polkit-1/actions.</source>
        <comment>The settings lock: the polkit action file is missing</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot unlock: polkit is not running. Install the package polkitd, then try again.</source>
        <comment>The settings lock: polkit is not on the system bus</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ask for an administrator&apos;s password before changing settings</source>
        <comment>Client settings: locks the protected options</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>off</source>
        <comment>Server info: no listening port while remote access is off</comment>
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
    <message>
        <source>Trust this server&apos;s certificate?</source>
        <comment>Title of the question shown at the first connection to a remote server</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1, SHA-256 fingerprint:
%2</source>
        <comment>Question at the first connection to a remote server; %1 its name, %2 the certificate&apos;s fingerprint</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Graph</source>
        <comment>&quot;Graph&quot; tab text</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Firewall</source>
        <comment>&quot;Firewall&quot; tab text</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Usage</source>
        <comment>&quot;Usage&quot; tab text</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Network</source>
        <comment>&quot;Network&quot; tab text</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Alerts</source>
        <comment>&quot;Alerts&quot; tab text</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>99+</source>
        <comment>When number of alerts is more than 99, indicator of unreaded alerts shows this string.</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnect</source>
        <comment>Context menu item: disconnects from remote server (shows up when rclick on remote server tab)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Visualizing network...</source>
        <comment>Visualisation process while all data for zorvane is loading.</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zorvane helps protect your computer, data, and privacy via network monitoring. </source>
        <comment>Zorvane description when it&apos;s starting for the first time.</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Yes</source>
        <comment>&quot;Yes&quot; button text in confirmation dialogs</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No</source>
        <comment>&quot;No&quot; button text in confirmation dialogs</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <comment>&quot;OK&quot; button text in confirmation and dialogs</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <comment>&quot;Cancel&quot; button text in non-confirmation and dialogs</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MB/s</source>
        <comment>Megabytes symbol</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MB</source>
        <comment>Megabytes symbol</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 TB</source>
        <comment>Terabytes symbol; %1 - amount of terabytes</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 GB</source>
        <comment>Gigabytes symbol; %1 - amount of gigabytes</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 MB</source>
        <comment>Megabytes symbol; %1 - amount of megabytes</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 KB</source>
        <comment>Kilobytes symbol; %1 - amount of kilobytes</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 B</source>
        <comment>Bytes symbol; %1 - amount of bytes</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 TB/s</source>
        <comment>Terabytes per second symbol; %1 - amount of terabytes per second</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 GB/s</source>
        <comment>Gigabytes per second symbol; %1 - amount of gigabytes per second</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 MB/s</source>
        <comment>Megabytes per second symbol; %1 - amount of megabytes per second</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 KB/s</source>
        <comment>Kilobytes per second symbol; %1 - amount of kilobytes per second</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 B/s</source>
        <comment>Bytes per second symbol; %1 - amount of bytes per second</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TB</source>
        <comment>Terabytes symbol</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>GB</source>
        <comment>Gigabytes symbol</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>KB</source>
        <comment>Kilobytes symbol</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>B</source>
        <comment>Bytes symbol</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TB/s</source>
        <comment>Terabytes symbol</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>GB/s</source>
        <comment>Gigabytes symbol</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>KB/s</source>
        <comment>Kilobytes symbol</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>B/s</source>
        <comment>Bytes symbol</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The program is not signed in to this computer&apos;s service.</source>
        <comment>Why incognito mode cannot be switched on</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incognito mode is not on</source>
        <comment>Title of the note that incognito mode could not be switched on</comment>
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
<context>
    <name>Strings::SocialUploader</name>
    <message>
        <source>Connection could not be established</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Share on Facebook</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add a comment</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Share</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uploading failed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>View my post</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zorvane Snapshot</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Share on Twitter</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save to Disk</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose where to save the snapshot</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sharing is not configured: the settings file names no application key for this service.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Credential checking</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Authentication</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Authentication failed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>User denied access.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uploading</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sign-in page cannot be shown: %1.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Strings::TrayIcon</name>
    <message>
        <source>Zorvane Network Security</source>
        <comment>Tray icon tooltip</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This desktop has no notification area, so Zorvane is minimised instead of hidden. Click to close this note.</source>
        <comment>Shown once in the main window when hiding it would leave no icon to bring it back</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Strings::TrayMenu</name>
    <message>
        <source>Show/Hide Zorvane</source>
        <comment>Menu item: shows zorvane window or minimizes it into tray</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show Mini Viewer</source>
        <comment>Menu item: shows or hides mini viewer widget</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Language</source>
        <comment>Menu item: shows submenu with a pack of available languages</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skins</source>
        <comment>Menu item: shows submenu with a pack of zorvane skins</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings...</source>
        <comment>Menu item: opens zorvane settings window</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Snooze off</source>
        <comment>Menu item: turns snooze mode off</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Snooze on</source>
        <comment>Menu item: turns snooze mode on</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incognito off</source>
        <comment>Menu item: turns incognito mode off</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incognito on</source>
        <comment>Menu item: turns incognito mode on</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Help</source>
        <comment>Menu item: opens in default internet browser &quot;help&quot; section of zorvane website</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forum</source>
        <comment>Menu item: opens in default internet browser zorvane forum website</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About</source>
        <comment>Menu item: opens &quot;About&quot; window</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exit</source>
        <comment>Menu item: shuts zorvane down</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Strings::TrayPopups</name>
    <message>
        <source>%1 + %2 more</source>
        <comment>While_yoy_were_away and snooze alerts data. %1 is an app name, %2 is an amount of other apps</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Strings::UpdateDialog</name>
    <message>
        <source>Zorvane %1 is now available.</source>
        <comment>Label text; %1 is a version number</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update now to get new features and improvements.</source>
        <comment>Description; label text.</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Learn more.</source>
        <comment>Clickable (URL) label text.</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download Update</source>
        <comment>Button text.</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New features and improvements.</source>
        <comment>Zorvane new version description.</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bug fixes.</source>
        <comment>Zorvane new version description.</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Security updates.</source>
        <comment>Zorvane new version description.</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New security features.</source>
        <comment>Zorvane new version description.</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Strings::UsagePage</name>
    <message>
        <source>+%1 more</source>
        <extracomment>The last row of a usage list: how many further items it sums up</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Total</source>
        <comment>Diagram label on usage page; means &quot;size of all network data&quot;</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incoming</source>
        <comment>Diagram label on usage page; means &quot;size of incoming network data&quot;</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Outgoing</source>
        <comment>Diagram label on usage page; means &quot;size of outgoing network data&quot;</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local</source>
        <comment>Diagram label on usage page; means &quot;size of local network data&quot;</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>External</source>
        <comment>Diagram label on usage page; means &quot;size of extern network data&quot;</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apps</source>
        <comment>Header of column with apps statistics in main usage table and header of left panel table</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hosts</source>
        <comment>Header of column with hosts statistics in main usage table and header of left panel table</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Traffic Type</source>
        <comment>Header of left panel table when &quot;Traffic&quot; button is pressed</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All</source>
        <comment>&quot;All&quot; button text. Button hides left panel with apps/traffic/hosts table on usage page</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apps</source>
        <comment>&quot;Apps&quot; button text. Button shows left panel with apps table</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hosts</source>
        <comment>&quot;Hosts&quot; button text. Button shows left panel with hosts table</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Traffic</source>
        <comment>&quot;Traffic&quot; button text. Button shows left panel with traffic types table</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unlimited</source>
        <comment>Button text; button selects unlimited interval for statistics</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Year</source>
        <comment>Button text; button selects one year time interval for statistics</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>6 months</source>
        <comment>Button text; button selects six months time interval for statistics</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Month</source>
        <comment>Button text; button selects one month time interval for statistics</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Week</source>
        <comment>Button text; button selects one week time interval for statistics</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Day</source>
        <comment>Button text; button selects one day time interval for statistics</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All Usage</source>
        <comment>Header of left panel table when &quot;All&quot; button is pressed</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Options</source>
        <comment>Button text; button opens context menu with some statistics settings</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>-</source>
        <comment>Just a hyphen between two dates, making them time interval</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incoming &amp;&amp; Outgoing</source>
        <comment>Usage options menu item: show both incoming and outgoing data statistics</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incoming Only</source>
        <comment>Usage options menu item: show incoming data statistics only</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Outgoing Only</source>
        <comment>Usage options menu item: show outgoing data statistics only</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>External &amp;&amp; Local</source>
        <comment>Usage options menu item: show both extern and local data statistics</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>External</source>
        <comment>Usage options menu item: show both extern data statistics only</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local</source>
        <comment>Usage options menu item: show local data statistics only</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Usage Alerts</source>
        <comment>Usage options menu item: opens Settings window on &quot;Security&quot; page and selects bandwidth_overage alert</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All apps</source>
        <comment>Name of the first row of apps table element, this row shows summary statistics of all apps</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All hosts</source>
        <comment>Name of the first row of hosts table element, this row shows summary statistics of all hosts</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All traffic</source>
        <comment>Name of the first row of traffic table element, this row shows summary statistics of all traffic types</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SuccessOverlay</name>
    <message>
        <source>Image successfully uploaded</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ZVUpdateDialog</name>
    <message>
        <source>Zorvane %1 is now available.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update now to get new features and improvements.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Learn more.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download Update</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Zorvane</name>
    <message>
        <source>99+</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apps</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Traffic</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unlimited</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Year</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>6 Months</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Month</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Week</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>24 Hours</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>3 Hours</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>5 Minutes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Graph</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
