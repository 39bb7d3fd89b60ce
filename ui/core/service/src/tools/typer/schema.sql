-- The type database: protocol, application and vendor look-up tables that ship
-- with the service. Text is stored as UTF-16, which the typer reads.
PRAGMA encoding = "UTF-16le";

-- Traffic type values leave the low 13 bits free: 0..0xFFF carry the protocol
-- description id and 0x1000 marks local-network traffic.
CREATE TABLE traffic_types (
  id INTEGER PRIMARY KEY,
  type INTEGER NOT NULL,
  name TEXT NOT NULL
);

CREATE TABLE proto_description (
  id INTEGER PRIMARY KEY CHECK (id BETWEEN 1 AND 4095),
  description TEXT NOT NULL
);

-- transport: 1 TCP, 2 UDP, 3 both.
CREATE TABLE proto_port_info (
  id INTEGER PRIMARY KEY,
  port_l INTEGER NOT NULL CHECK (port_l BETWEEN 0 AND 65535),
  port_h INTEGER NOT NULL CHECK (port_h BETWEEN port_l AND 65535),
  transport INTEGER NOT NULL CHECK (transport BETWEEN 1 AND 3),
  description_id INTEGER NOT NULL REFERENCES proto_description(id),
  type_id INTEGER NOT NULL REFERENCES traffic_types(id)
);

-- Application kinds use the bits 0x200..0x1000; 0x100 means "not in this database".
CREATE TABLE app_types (
  id INTEGER PRIMARY KEY,
  type INTEGER NOT NULL,
  name TEXT NOT NULL
);

CREATE TABLE app_info (
  id INTEGER PRIMARY KEY,
  publisher TEXT NOT NULL,
  app_name TEXT NOT NULL,
  app_type INTEGER NOT NULL REFERENCES app_types(id)
);

CREATE TABLE proto_app_info (
  app_id INTEGER NOT NULL REFERENCES app_info(id),
  description_id INTEGER NOT NULL REFERENCES proto_description(id),
  type_id INTEGER NOT NULL REFERENCES traffic_types(id)
);

-- mac_prefix: the 24-bit organisationally unique identifier, first octet most
-- significant (00:22:72 is 0x002272).
CREATE TABLE device_vendor_info (
  mac_prefix INTEGER NOT NULL CHECK (mac_prefix BETWEEN 0 AND 16777215),
  vendor_name TEXT NOT NULL
);

INSERT INTO traffic_types (id, type, name) VALUES
  (1, 0, 'other'),
  (2, 65536, 'web'),
  (3, 131072, 'mail'),
  (4, 196608, 'name service'),
  (5, 262144, 'file transfer'),
  (6, 327680, 'remote access'),
  (7, 393216, 'messaging and voice'),
  (8, 458752, 'network services');

INSERT INTO app_types (id, type, name) VALUES
  (1, 512, 'browser'),
  (2, 1024, 'mail client'),
  (3, 2048, 'messenger'),
  (4, 4096, 'system');
