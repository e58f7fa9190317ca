# The help pages, one folder a device family's help file (the folder is the help file's name
# in lower case, without .HLP): what differs between the families' pages, made from the one
# template index.html.in. One family a line: folder|title|introduction.
set(QTDIALOGS_HELP_FAMILIES
  "veltra|VELTRA drives|Help for VELTRA serial drives (help files VELTRA.HLP and Veltra.HLP)."
  "flrx|FLRX drives|Help for FLRX serial drives (help file FLRX.HLP)."
  "sercos|SERCOS drives|Help for SERCOS drives behind a motion controller (help file SERCOS.HLP)."
  "vlsc|VLSC axes|Help for VLSC controller-drive axes and the Device Explorer (help file VLSC.HLP)."
)
