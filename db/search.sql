-- Indexes for "Localizar" on large registers (optional): a search of a
-- million customers then reads only the rows that match. Varnelo works
-- without them; with them, the server uses them by itself. Each indexed
-- expression is exactly the one the program searches with:
-- - a text: the name, street, neighbourhood and city with their accents taken
--   off and their letters made small (trigram indexes, one a column; the
--   server joins the four into one read of the rows);
-- - a number: the code (the primary key) and the CEP's digits, the CEP without
--   its dashes, dots and spaces;
-- - a state's name.
-- The folded indexes serve databases whose encoding holds every accented
-- letter of Latin-1 (UTF8, LATIN1, LATIN9, WIN1252): in others the program
-- folds the case of A to Z alone, an expression they do not index.
--
-- Needs the pg_trgm extension (Debian: postgresql-contrib) and a role allowed
-- to create it. Safe to load again.

set client_min_messages = warning;

create extension if not exists pg_trgm;

create index if not exists "Cliente_busca_nome" on "Cliente"
  using gin (lower(translate(cli_nom, 'ÁÀÂÃÄÅáàâãäåÉÈÊËéèêëÍÌÎÏíìîïÓÒÔÕÖóòôõöÚÙÛÜúùûüÇçÑñÝýÿ', 'AAAAAAaaaaaaEEEEeeeeIIIIiiiiOOOOOoooooUUUUuuuuCcNnYyy')) gin_trgm_ops);

create index if not exists "Cliente_busca_logradouro" on "Cliente"
  using gin (lower(translate(cli_lgd, 'ÁÀÂÃÄÅáàâãäåÉÈÊËéèêëÍÌÎÏíìîïÓÒÔÕÖóòôõöÚÙÛÜúùûüÇçÑñÝýÿ', 'AAAAAAaaaaaaEEEEeeeeIIIIiiiiOOOOOoooooUUUUuuuuCcNnYyy')) gin_trgm_ops);

create index if not exists "Cliente_busca_bairro" on "Cliente"
  using gin (lower(translate(cli_bai, 'ÁÀÂÃÄÅáàâãäåÉÈÊËéèêëÍÌÎÏíìîïÓÒÔÕÖóòôõöÚÙÛÜúùûüÇçÑñÝýÿ', 'AAAAAAaaaaaaEEEEeeeeIIIIiiiiOOOOOoooooUUUUuuuuCcNnYyy')) gin_trgm_ops);

create index if not exists "Cliente_busca_municipio" on "Cliente"
  using gin (lower(translate(cli_mun, 'ÁÀÂÃÄÅáàâãäåÉÈÊËéèêëÍÌÎÏíìîïÓÒÔÕÖóòôõöÚÙÛÜúùûüÇçÑñÝýÿ', 'AAAAAAaaaaaaEEEEeeeeIIIIiiiiOOOOOoooooUUUUuuuuCcNnYyy')) gin_trgm_ops);

create index if not exists "Cliente_busca_cep" on "Cliente"
  (translate(cli_cep, '-. ', ''));

create index if not exists "Estado_busca_nome" on "Estado"
  using gin (lower(translate(est_nom, 'ÁÀÂÃÄÅáàâãäåÉÈÊËéèêëÍÌÎÏíìîïÓÒÔÕÖóòôõöÚÙÛÜúùûüÇçÑñÝýÿ', 'AAAAAAaaaaaaEEEEeeeeIIIIiiiiOOOOOoooooUUUUuuuuCcNnYyy')) gin_trgm_ops);

-- Sorting a list by a column's title: a million customers sorted by name or
-- by município show their first screen at once, in either direction. The
-- program orders by the column and then the code, in the database's default
-- collation, as these indexes do.
create index if not exists "Cliente_ordem_nome" on "Cliente" (cli_nom, cli_cod);

create index if not exists "Cliente_ordem_municipio" on "Cliente" (cli_mun, cli_cod);
