// The zip built-ins: zip_unzip and zip_unzip_async resolve the archive by the reading rule and
// the destination by the writing rule, then call the zip extraction commands.
#pragma once

void Function_Zip_Register();
